// The OS values placed in the page.
#include "shell/plugins/os_values.h"

#include <gtest/gtest.h>

#include "shell/plugins/os_identity.h"

namespace orvane::shell::plugins {
namespace {

// Expects the values of a Linux system: Unix family, a newline line ending, no executable
// extension, and non-empty architecture and version.
TEST(OsValues, DescribeThisSystem) {
  const nlohmann::json values = os_page_values();
  EXPECT_EQ(values["type"], "linux");
  EXPECT_EQ(values["platform"], "linux");
  EXPECT_EQ(values["family"], "unix");
  EXPECT_EQ(values["eol"], "\n");
  EXPECT_EQ(values["exeExtension"], "");
  EXPECT_FALSE(values["arch"].get<std::string>().empty());
  EXPECT_FALSE(values["version"].get<std::string>().empty());
  // The update target is "linux-" followed by the same architecture the page is shown.
  EXPECT_EQ(update_target(), "linux-" + values["arch"].get<std::string>());
}

}  // namespace
}  // namespace orvane::shell::plugins
