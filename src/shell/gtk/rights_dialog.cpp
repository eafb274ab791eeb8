// The message of a start that could not ask for administrator rights.
#include "shell/gtk/rights_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace orvane::shell::gtk {
namespace {

constexpr const char* kTitle = "Orvane нужны права администратора";
constexpr const char* kDetail =
    "Не удалось запросить права администратора: в системе нет агента polkit или программы pkexec.\n\n"
    "Запустите Orvane командой «sudo orvane» или в сеансе с запущенным агентом polkit.";

}  // namespace

void show_rights_needed_dialog() {
  std::fprintf(stderr, "%s\n%s\n", kTitle, kDetail);
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", kTitle);
  // The button's text too is the page's language, whatever the system's.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Закрыть", GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kDetail);
  gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "orvane");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace orvane::shell::gtk
