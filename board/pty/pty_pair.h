#pragma once
// A pseudo-terminal pair: the board serves the master side; the host opens
// the slave by its path.

#include <optional>
#include <string>

namespace board::pty {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct PtyPair {
  FileDescriptor master;
  // Held open by the board itself, so the master never sees a hang-up while
  // no host has the terminal open, and the line format survives between hosts.
  FileDescriptor slave;
  std::string slave_path;
};

// none with the reason in `error` when the system gives no pseudo-terminal.
std::optional<PtyPair> open_pty_pair(std::string& error);

}  // namespace board::pty
