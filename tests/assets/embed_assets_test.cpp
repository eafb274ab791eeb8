// The generator's refusals: a page build that is missing or empty fails the build with a clear message
// instead of embedding nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../support/temp_dir.h"

namespace {

struct Outcome {
  int status;
  std::string output;
};

// Runs the generator through the shell with its error output merged in and collects everything it
// prints; the status is the exit code, or -1 when popen fails or the tool did not exit normally.
Outcome run_tool(const std::string& arguments) {
  const std::string command = std::string("'") + ORVANE_EMBED_ASSETS_TOOL + "' " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class EmbedAssetsTool : public testing::Test {
 protected:
  // The empty "page" folder serves as the empty build in one test and as an existing folder in the
  // identifier test.
  void SetUp() override { std::filesystem::create_directories(dir_.path() / "page"); }

  orvane::testing::TempDir dir_{"embed-assets"};
};

// The arguments are the page build folder, the output file and the symbol name; a missing folder
// exits with 1 and leaves no output file behind.
TEST_F(EmbedAssetsTool, RefusesAMissingPageBuild) {
  const Outcome outcome =
      run_tool("'" + (dir_.path() / "absent").string() + "' '" + (dir_.path() / "out.cpp").string() + "' t");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("does not exist (build the page first)"), std::string::npos)
      << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.cpp"));
}

TEST_F(EmbedAssetsTool, RefusesAnEmptyPageBuild) {
  const Outcome outcome =
      run_tool("'" + (dir_.path() / "page").string() + "' '" + (dir_.path() / "out.cpp").string() + "' t");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("holds no files"), std::string::npos) << outcome.output;
}

// The page folder is empty here as well, yet the output must name the bad symbol.
TEST_F(EmbedAssetsTool, RefusesASymbolThatIsNoIdentifier) {
  const Outcome outcome = run_tool("'" + (dir_.path() / "page").string() + "' '" +
                                   (dir_.path() / "out.cpp").string() + "' 'a-b'");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find("not a C++ identifier: a-b"), std::string::npos) << outcome.output;
}

}  // namespace
