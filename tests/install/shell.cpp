/*
 * Runs commands through popen, reads whole files and gives each fixture a temporary folder, which
 * TearDown removes.
 */
#include "tests/install/shell.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace varnix::install {

namespace fs = std::filesystem;

Shell shell(const std::string& command) {
  Shell result;
  // The redirections apply to the shell itself, so every part of a compound command inherits them.
  const std::string full = "exec 2>&1 </dev/null; " + command;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A command ended by a signal keeps the exit code -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TempDirTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "varnix-install-XXXXXX").string();
  // mkdtemp overwrites the X's in place; on failure the return leaves dir_ empty, and TearDown
  // removes nothing.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void TempDirTest::TearDown() {
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

}  // namespace varnix::install
