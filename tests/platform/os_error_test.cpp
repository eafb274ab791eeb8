// The operating system's error text: the system's message, then " (os error N)".
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::platform {
namespace {

// Either CR or LF would break the one-line message.
bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

#ifdef _WIN32

TEST(OsErrorText, SystemMessageWithoutLineBreakThenCode) {
  for (const int code :
       {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS}) {
    // For each code, the text must end in " (os error N)", hold no line break, and have no space
    // before that suffix, so the system message arrives trimmed.
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_FALSE(has_line_break(text)) << text;
    EXPECT_NE(text[text.size() - suffix.size() - 1], ' ') << text;
  }
}

TEST(OsErrorText, LastErrorIsTheThreadsError) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_os_error().text, os_error_text(ERROR_ACCESS_DENIED));
}

#else

TEST(OsErrorText, StrerrorTextThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
  // 99999 has no message of its own, so the unknown-error text still gets the suffix.
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
  EXPECT_FALSE(has_line_break(os_error_text(EEXIST)));
}

TEST(OsErrorText, LastErrorIsErrno) {
  // On POSIX, last_os_error reads errno.
  errno = EEXIST;
  EXPECT_EQ(last_os_error().text, "File exists (os error 17)");
}

#endif

}  // namespace
}  // namespace orvane::platform
