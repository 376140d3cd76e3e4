/*
 * Opens a pseudo-terminal pair, holds both descriptors for the object's life and moves bytes
 * through the master end. A descriptor of -1 means there is none, which lets the master be closed
 * early and the destructor still run.
 */
#include "host_serial_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varnix::testing {

PtyPair::PtyPair() {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return;
  }
  slave_path_ = name;
  // The master must not echo or translate: it stands for the target's wire.
  termios raw{};
  ::tcgetattr(master_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master_, TCSANOW, &raw);
}

PtyPair::~PtyPair() {
  close_master();
  if (slave_ >= 0) ::close(slave_);
}

void PtyPair::write_master(const std::vector<std::uint8_t>& bytes) {
  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Returns what has come when time runs out or a read fails, so the result may be shorter than
// count.
std::vector<std::uint8_t> PtyPair::read_master(std::size_t count, std::chrono::milliseconds limit) {
  std::vector<std::uint8_t> bytes;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (bytes.size() < count && std::chrono::steady_clock::now() < give_up) {
    pollfd p{master_, POLLIN, 0};
    // Waits in steps of 10 ms so that the deadline is looked at even when nothing arrives.
    if (::poll(&p, 1, 10) <= 0) continue;
    std::uint8_t buffer[4096];
    // Asks for no more than is still missing, which leaves later bytes for the next call.
    const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

void PtyPair::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

}  // namespace varnix::testing
