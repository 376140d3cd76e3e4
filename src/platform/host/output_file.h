#pragma once
// Every file the host writes for a run, by one rule. An output is refused
// before anything is written when its name is a symbolic link (never
// followed), a directory, a block device or a socket, or lies in a directory
// that does not exist or cannot be written; the launcher refuses besides an
// output that is a file the run reads (output_identity). Then it is written
// by what its name leads to:
//   - a regular file, or nothing yet: beside the name, and put in its place
//     whole at the commit, so that the name holds the old file or the new;
//   - an append (+FILE) to a regular file: everything in one write at the
//     commit; one that falls short is cut back to the old length, so that a
//     log that runs share never holds part of a line;
//   - a FIFO, a character device, standard output, or a descriptor the
//     process holds (/dev/stdout, /dev/fd/N): where it is, never replaced,
//     removed or emptied, and opened without waiting for a reader; a write
//     waits for it to take the bytes at most in_place_wait at a time, and
//     hardly at all once a stop signal has come, then fails with the reason.
// Every write is checked, and a file that outgrows the process's limit is a
// write error like any other (the limit's signal is ignored from the first
// open on).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/types/output_sink.h"

namespace varnix::platform {

struct OutputName {
  std::filesystem::path path;
  bool append = false;           // +FILE
  bool standard_output = false;  // "-": the process's standard output, `path` unused
  int descriptor = -1;           // fd:N: a descriptor the process was started with, `path` unused
};

enum class OutputWay { Replace, Append, InPlace };

// A file as the host knows it: device and inode (volume and file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file that `path` leads to, links followed; nullopt when there is none.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// The file an output's bytes would reach: a named descriptor's own file.
std::optional<FileIdentity> output_identity(const OutputName& name);

OutputWay output_way(const OutputName& name);
// "" when the output may be written; otherwise why not, to follow its name
// ("is a symbolic link, which is not followed").
std::string output_refusal(const OutputName& name);

class OutputWriter final : public OutputSink {
 public:
  // How long a FIFO or a device may take nothing before its write fails.
  static constexpr std::chrono::milliseconds in_place_wait{10'000};

  // `label` names the output in the reasons: "flash.dmp", "the trace file wire.txt".
  OutputWriter(OutputName name, std::string label);
  ~OutputWriter() override;  // what was not committed is discarded
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Checks the name by the rule and opens it; once open, true again.
  bool open(std::string& error) override;
  bool write(const void* bytes, std::size_t count) override;
  bool commit(std::string& error) override;
  void discard() override;

  // A regular file takes its name as soon as it is opened, so that a reader
  // can follow what is written (progress lines); the old file is replaced,
  // not emptied, and a discard leaves what was written so far.
  void show_at_once();
  // Another wait than in_place_wait (tests).
  void wait_at_most(std::chrono::milliseconds limit);
  bool is_open() const;
  // The first failure of a write, in plain words; "" while there was none.
  const std::string& failure() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix::platform
