// The core executable's path beside the running program, and the record that reports it.
#include "services/executable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../fixtures/core_harness.h"

namespace orvane {
namespace {

TEST(CoreExecutable, LiesInBinBesideRunningProgramAndIsLoggedEachTime) {
  testing::LogCapture log;
  auto self = platform::running_executable_path();
  ASSERT_TRUE(self.has_value());
  auto path = services::core_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().text;
  EXPECT_EQ(*path, self->parent_path() / "bin" / services::core_executable_name());
  EXPECT_EQ(*path, testing::fake_core_path());
  (void)services::core_executable_path();
  const std::string record =
      "[orvane_app_lib::core::executable][INFO] path to core executable file: " + platform::path_text(*path);
  EXPECT_THAT(log.records(), ::testing::ElementsAre(record, record));
}

}  // namespace
}  // namespace orvane
