#pragma once
// Runs shell commands as a user types them, in a temporary folder of the
// test's own, for the tests of what is installed and packaged.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace varnix::install {

struct Shell {
  int exit_code = -1;
  std::string out;  // stdout and stderr together
};

// `command` through /bin/sh, stdin from /dev/null unless the command says otherwise.
Shell shell(const std::string& command);

std::string slurp(const std::filesystem::path& file);

// A fresh temporary folder, removed at the end of the test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// The programs' directory in the build tree.
inline std::filesystem::path build_dir() {
  return std::filesystem::path(VARNIX_BINARY).parent_path();
}

}  // namespace varnix::install
