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

// `path` in single quotes, for a command line. Built by appending: GCC 12
// takes "'" + a temporary string for an overlapping copy (-Wrestrict) in
// optimised builds.
inline std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  text += path.string();
  text += '\'';
  return text;
}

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
