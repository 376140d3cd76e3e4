#pragma once
// A pseudo-terminal pair for the host serial tests: the backend opens the
// slave's path, the test plays the far end on the master.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace varnix::testing {

class PtyPair {
 public:
  PtyPair();  // fails the current test (fatal) when no pty can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  // The slave descriptor that openpty gave: the test's own view of the
  // slave's termios, opened before the backend takes the device.
  int slave_fd() const { return slave_; }
  int master_fd() const { return master_; }

  void write_master(const std::vector<std::uint8_t>& bytes);
  // Reads from the master until `count` bytes came or `limit` passed.
  std::vector<std::uint8_t> read_master(std::size_t count,
                                        std::chrono::milliseconds limit = std::chrono::seconds(2));
  void close_master();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace varnix::testing
