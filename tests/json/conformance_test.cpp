// The public JSON conformance corpus: every y_ file is accepted, every n_ file refused, i_ files never crash.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/files.h"
#include "json/profile_file.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvane::json {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(ORVANE_SHARED_TESTDATA) / "json-test-suite";

std::vector<fs::path> corpus_files(char prefix) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name[0] == prefix && name[1] == '_' && name.ends_with(".json")) {
      files.push_back(entry.path());
    }
  }
  return files;
}

class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCorpus)) {
      GTEST_SKIP() << "conformance corpus not found at " << kCorpus << " (the shared test data is absent)";
    }
  }
};

TEST_F(ConformanceTest, AcceptsEveryValidText) {
  const auto files = corpus_files('y');
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto value = read_json(testing::read_bytes(file));
    EXPECT_TRUE(value) << file.filename() << ": " << value.error().text;
    if (!value) continue;
    // What we write reads back to the same text.
    const auto again = read_json(write_compact(*value));
    ASSERT_TRUE(again) << file.filename() << ": " << again.error().text;
    EXPECT_EQ(write_compact(*again), write_compact(*value)) << file.filename();
  }
}

TEST_F(ConformanceTest, RefusesEveryInvalidText) {
  const auto files = corpus_files('n');
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto value = read_json(testing::read_bytes(file));
    EXPECT_FALSE(value) << file.filename() << " was accepted as " << write_compact(*value);
  }
}

TEST_F(ConformanceTest, SurvivesEveryText) {
  // Undecided texts may go either way; every file also goes through the profile reader.
  for (const char prefix : {'i', 'y', 'n'}) {
    for (const auto& file : corpus_files(prefix)) {
      const std::string text = testing::read_bytes(file);
      (void)read_json(text);
      (void)parse_profile_json(text);
    }
  }
}

}  // namespace
}  // namespace orvane::json
