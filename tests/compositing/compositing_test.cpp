/*
 * Checks how write_setting stores one of four accepted words as compact JSON in compositing.json
 * under a given directory. Each test works in a directory of its own, calls write_setting and
 * reads the result back from disk. Failures arrive as std::runtime_error with a text that starts
 * with "OTHER:", and the tests also check that a refused value leaves the old content and that no
 * temporary file remains.
 */
#include "compositing/compositing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using app_lib::compositing::write_setting;

namespace {

// Only names the path and creates nothing, so a test can start without the directory. The process
// id and test name keep parallel runs apart; an object must therefore be made inside a running
// test.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("nk-compositing-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Compositing, AcceptedValuesAreWrittenCompactly) {
  TempDir dir;
  for (std::string v : {"auto", "fast", "safe", "fast-trial"}) {
    // The data directory does not exist before the first write.
    write_setting(dir.path / "nested", v);
    EXPECT_EQ(slurp(dir.path / "nested" / "compositing.json"), "{\"setting\":\"" + v + "\"}");
  }
  write_setting(dir.path / "nested", "fast");
  write_setting(dir.path / "nested", "fast");
  EXPECT_EQ(slurp(dir.path / "nested" / "compositing.json"), "{\"setting\":\"fast\"}");
  EXPECT_FALSE(fs::exists(dir.path / "nested" / "compositing.json.tmp"));
}

TEST(Compositing, RefusedValuesLeaveTheFileAlone) {
  TempDir dir;
  write_setting(dir.path, "safe");
  // Matching is exact: case, underscore for hyphen, a leading space and the empty string each lead
  // to refusal.
  for (std::string v : {"Fast", "fast_trial", "", " auto", "SAFE"}) {
    try {
      write_setting(dir.path, v);
      FAIL() << "accepted '" << v << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "OTHER:invalid compositing setting '" + v + "'");
    }
    EXPECT_EQ(slurp(dir.path / "compositing.json"), "{\"setting\":\"safe\"}");
  }
}

TEST(Compositing, UnwritableDirectoryIsReportedWithTheCategory) {
  TempDir dir;
  fs::create_directories(dir.path);
  // A regular file as the parent makes creating "sub" fail even for root, which permission bits
  // would not stop.
  std::ofstream(dir.path / "file") << "x";
  try {
    write_setting(dir.path / "file" / "sub", "fast");
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix; the rest of the text depends on the system.
    EXPECT_EQ(std::string(e.what()).rfind("OTHER:", 0), 0u) << e.what();
  }
}

TEST(Compositing, AFailedWriteAnswersWithTheSystemsText) {
  TempDir dir;
  // A directory where the file should be: the rename over it fails.
  fs::create_directories(dir.path / "compositing.json");
  try {
    write_setting(dir.path, "fast");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "OTHER:" + std::error_code(EISDIR, std::system_category()).message());
  }
  EXPECT_TRUE(fs::is_directory(dir.path / "compositing.json"));
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_EQ(entry.path().filename(), "compositing.json") << "no temporary file is left";
}
