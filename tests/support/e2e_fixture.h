#pragma once
// Runs the built varnix binary as a user would: in a working directory of its
// own holding the sample files, with the keys on a pipe as stdin, stdout and
// stderr captured, and the simulated board on COM2 under the virtual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnix::e2e {

using Bytes = std::vector<std::uint8_t>;
using Image = std::array<std::uint8_t, 65536>;

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// One stretch of sound, joined from back-to-back tones.
struct Tone {
  double start_ms;
  double length_ms;
};

// The sounds of the two end signals.
std::vector<Tone> success_signal();
std::vector<Tone> failure_signal();
// Equal within a millisecond of virtual time, as text for a readable failure.
::testing::AssertionResult same_sound(const std::vector<Tone>& got, const std::vector<Tone>& want);

class E2eTest : public ::testing::Test {
 protected:
  static constexpr const char* board_file = "board.bin";
  static constexpr const char* speaker_file = "speaker.log";

  void SetUp() override;
  void TearDown() override;

  // varnix with exactly `args`, `keys` on stdin.
  RunResult run(const std::vector<std::string>& args, std::string_view keys = {}) const;
  // varnix started with `stdin_fd` as its stdin, not waited for.
  pid_t start(const std::vector<std::string>& args, int stdin_fd) const;
  // Waits for a started varnix (killing it after a generous limit).
  RunResult finish(pid_t pid) const;
  // What a started varnix has printed so far.
  std::string output_so_far() const;
  // varnix with `args` and the simulated board on COM2, virtual clock, its
  // FLASH in board.bin and the speaker log in speaker.log.
  RunResult run_sim(std::vector<std::string> args, std::string_view keys = "\n") const;

  // Later runs start `program` (another of the built programs) instead of varnix.
  void use_program(std::string program) { program_ = std::move(program); }

  // Later runs start as this user (root can drop to it), with the working
  // directory open to it and the program copied where the user may run it
  // (the build tree may lie in a directory that only its owner enters).
  // Empty when the user can; otherwise why not, for the test to skip.
  [[nodiscard]] std::string run_as(uid_t uid, gid_t gid);

  std::filesystem::path path(std::string_view name) const { return dir_ / name; }
  // A varnix (for a gang's --varnix) that runs `shell` first in the run
  // whose arguments name `flash` (its board's FLASH file), then the real one.
  std::string varnix_running_first(const std::string& flash, const std::string& shell) const;
  // Every file varnix writes stops growing at `bytes` (its writes fail as on
  // a full file system); 0: no limit.
  void limit_file_size(std::size_t bytes) { file_size_limit_ = bytes; }
  // Later runs get `fd` as their descriptor 3 (-1: none).
  void pass_descriptor_3(int fd) { descriptor_3_ = fd; }
  Bytes read(std::string_view name) const;
  void write(std::string_view name, const Bytes& bytes) const;
  bool exists(std::string_view name) const { return std::filesystem::exists(path(name)); }

  // The board's FLASH after the run (all FFh when the file is missing).
  Image board_flash() const;
  void set_board_flash(std::uint8_t fill) const;
  // What the speaker did: its tones joined into sounds, times relative to the first.
  std::vector<Tone> sounds() const;

  // The image an Intel HEX file describes, FFh elsewhere.
  Image hex_image(std::string_view name) const;
  static Image blank_image();

 private:
  std::filesystem::path dir_;
  std::filesystem::path program_copy_dir_;  // the program's copy for run_as
  std::string program_ = VARNIX_BINARY;
  std::size_t file_size_limit_ = 0;
  int descriptor_3_ = -1;
  std::optional<std::pair<uid_t, gid_t>> user_;
};

// Position of `needle` in `text` after `from`, or npos; for order checks.
std::size_t find_after(const std::string& text, std::string_view needle, std::size_t from = 0);

}  // namespace varnix::e2e
