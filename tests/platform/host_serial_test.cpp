// The host serial backend against a real pseudo-terminal: the backend holds
// the slave, the test is the far end on the master.

#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_serial_pty.h"
#include "platform/host/host_serial.h"

namespace varnix::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using varnix::testing::PtyPair;

constexpr LineSettings target_line{2, 8, Parity::None, 2};  // 57600 8N2, as the link opens it

struct Collector final : LineReceiver {
  std::vector<std::uint8_t> bytes;
  void receive(std::uint8_t byte, Nanos) override { bytes.push_back(byte); }
};

termios2 termios_of(int fd) {
  termios2 t{};
  EXPECT_EQ(::ioctl(fd, TCGETS2, &t), 0);
  return t;
}

void expect_same_termios(const termios2& a, const termios2& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_line, b.c_line);
  EXPECT_EQ(std::vector<cc_t>(a.c_cc, a.c_cc + NCCS), std::vector<cc_t>(b.c_cc, b.c_cc + NCCS));
  EXPECT_EQ(a.c_ispeed, b.c_ispeed);
  EXPECT_EQ(a.c_ospeed, b.c_ospeed);
}

class HostSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend = HostSerialBackend::open(pty.slave_path(), error);
    ASSERT_NE(backend, nullptr) << error;
    backend->set_error_sink([this](const std::string& m) { errors.push_back(m); });
  }

  // Services the backend until `count` bytes came or two seconds passed.
  std::vector<std::uint8_t> receive(std::size_t count) {
    Collector rx;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (rx.bytes.size() < count && std::chrono::steady_clock::now() < give_up) {
      pollfd p{static_cast<int>(backend->wait_descriptor()), POLLIN, 0};
      ::poll(&p, 1, 10);
      backend->service(machine_time += nanos_per_ms, rx);
    }
    return rx.bytes;
  }

  // Sends `bytes` as the UART starts them now, then passes a yield point late
  // enough for them to go to the device.
  void send(std::initializer_list<std::uint8_t> bytes) {
    const Nanos start = machine_time;
    for (std::uint8_t b : bytes) backend->transmit(b, start, start);
    Collector rx;
    backend->service(machine_time += HostSerialBackend::write_hold, rx);
  }

  Nanos machine_time = 0;  // moved on by the helpers, as the machine's clock would be
  PtyPair pty;
  std::unique_ptr<HostSerialBackend> backend;
  std::vector<std::string> errors;
};

TEST_F(HostSerialTest, CarriesBytesBothWaysAtTheTargetLineFormat) {
  backend->configure(target_line, 0);
  backend->set_modem_lines(true, true, 0);           // a pty has no modem lines: not an error
  EXPECT_EQ(backend->modem_status(), std::nullopt);  // nor status lines to report

  const termios2 t = termios_of(pty.slave_fd());
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
  EXPECT_EQ(t.c_ospeed, 57600u);
  EXPECT_EQ(t.c_ispeed, 57600u);
  // Raw: every byte value passes untouched in both directions.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);

  send({0x00, 0x0D, 0x0A, 0x11, 0x13, 0x55, 0xFF});
  EXPECT_THAT(pty.read_master(7), ElementsAre(0x00, 0x0D, 0x0A, 0x11, 0x13, 0x55, 0xFF));

  pty.write_master({0x55, 0x0D, 0x03, 0x7F, 0xAA});
  EXPECT_THAT(receive(5), ElementsAre(0x55, 0x0D, 0x03, 0x7F, 0xAA));
  EXPECT_THAT(errors, IsEmpty());
}

struct FormatCase {
  const char* name;
  LineSettings settings;
  tcflag_t cflag_bits;  // of CSIZE | CSTOPB | PARENB | PARODD | CMSPAR
  unsigned rate;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class HostSerialFormatTest : public HostSerialTest,
                             public ::testing::WithParamInterface<FormatCase> {};

// A pty on newer kernels forces CS8 and drops PARENB: then the backend must
// say so when a byte goes out, never carry on silently in another format.
TEST_P(HostSerialFormatTest, SetsTheDeviceToTheUartFormatOrSaysItCannot) {
  const FormatCase& c = GetParam();
  backend->configure(target_line, 0);
  backend->configure(c.settings, 0);
  EXPECT_THAT(errors, IsEmpty()) << "nothing was sent in the format yet";
  backend->transmit(0x55, 0, 0);

  const termios2 t = termios_of(pty.slave_fd());
  EXPECT_EQ(t.c_ospeed, c.rate);
  EXPECT_EQ(t.c_ispeed, c.rate);
  const tcflag_t format = t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  if (format == c.cflag_bits) {
    EXPECT_THAT(errors, IsEmpty());
  } else {
    const LineSettings& s = c.settings;
    EXPECT_THAT(errors, ElementsAre(pty.slave_path() + " does not accept the line format " +
                                    std::to_string(s.data_bits) + static_cast<char>(s.parity) +
                                    std::to_string(s.stop_bits)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HostSerialFormatTest,
    ::testing::Values(
        // 115200/11 rounded: the 10400 entry of the baud table.
        FormatCase{"divisor11_8N2", {11, 8, Parity::None, 2}, CS8 | CSTOPB, 10473},
        FormatCase{"divisor1047_8N1", {1047, 8, Parity::None, 1}, CS8, 110},
        FormatCase{"mark_7M1", {1, 7, Parity::Mark, 1}, CS7 | PARENB | PARODD | CMSPAR, 115200},
        FormatCase{"space_8S2", {3, 8, Parity::Space, 2}, CS8 | CSTOPB | PARENB | CMSPAR, 38400},
        FormatCase{"odd_8O1", {12, 8, Parity::Odd, 1}, CS8 | PARENB | PARODD, 9600},
        FormatCase{"even_7E2", {6, 7, Parity::Even, 2}, CS7 | CSTOPB | PARENB, 19200},
        // Divisor 0 (the latch not written yet) leaves the rate as it was.
        FormatCase{"divisor0_keeps_rate", {0, 7, Parity::Even, 1}, CS7 | PARENB, 57600}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HostSerialTest, PutsTheDeviceSettingsBackExactly) {
  backend.reset();  // the fixture's open: look at the device as nobody holds it
  const termios2 before = termios_of(pty.slave_fd());

  for (bool explicit_close : {false, true}) {
    SCOPED_TRACE(explicit_close ? "close()" : "destructor");
    std::string error;
    auto device = HostSerialBackend::open(pty.slave_path(), error);
    ASSERT_NE(device, nullptr) << error;
    device->set_error_sink([this](const std::string& m) { errors.push_back(m); });
    device->configure({11, 8, Parity::None, 1}, 0);
    device->set_modem_lines(true, false, 0);
    device->transmit(0x42, 0, 0);
    if (explicit_close) {
      device->close();
      device->close();
      EXPECT_FALSE(device->is_open());
    }
    device.reset();
    expect_same_termios(termios_of(pty.slave_fd()), before);
  }
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(HostSerialTest, KeepsQuietAboutFormatsTheUartOnlyPassesThrough) {
  // LCR 80h while the divisor is written reads as 5 data bits.
  backend->configure({0, 5, Parity::None, 1}, 0);
  backend->configure({2, 5, Parity::None, 1}, 0);
  backend->configure(target_line, 0);
  send({0x00});
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_THAT(pty.read_master(1), ElementsAre(0x00));
}

// The program's pause after a byte begins right after its THR write: the
// write() to the device belongs inside that pause, not in front of it.
TEST_F(HostSerialTest, HandsAByteToTheDeviceAtTheFirstYieldPointAfterItsHold) {
  backend->configure(target_line, 0);
  const Nanos start = 7 * nanos_per_ms;
  backend->transmit(0x5A, start, start + target_line.character_time());
  EXPECT_EQ(backend->next_event(), start + HostSerialBackend::write_hold);

  Collector rx;
  backend->service(start + HostSerialBackend::write_hold - 1, rx);
  EXPECT_THAT(pty.read_master(1, std::chrono::milliseconds(20)), IsEmpty());

  backend->service(start + HostSerialBackend::write_hold, rx);
  EXPECT_THAT(pty.read_master(1), ElementsAre(0x5A));
  EXPECT_FALSE(backend->next_event());
  EXPECT_THAT(errors, IsEmpty());
}

// A wait in which the program writes nothing: the held byte goes out at
// once, without a service().
TEST_F(HostSerialTest, LetsAHeldByteGoAtOnceWhenTheProgramWaits) {
  backend->configure(target_line, 0);
  const Nanos start = 7 * nanos_per_ms;
  backend->transmit(0x5A, start, start + target_line.character_time());
  backend->release_output(start + 1);
  EXPECT_THAT(pty.read_master(1), ElementsAre(0x5A));
  EXPECT_FALSE(backend->next_event());
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(HostSerialTest, RefusesASecondOpenWhileTheFirstHoldsTheDevice) {
  std::string error;
  EXPECT_EQ(HostSerialBackend::open(pty.slave_path(), error), nullptr);
  EXPECT_EQ(error, pty.slave_path() + " is in use by another program");

  backend.reset();
  error.clear();
  EXPECT_NE(HostSerialBackend::open(pty.slave_path(), error), nullptr) << error;
}

TEST(HostSerialOpen, ReportsWhyADeviceCannotBeOpened) {
  const std::filesystem::path plain_file =
      std::filesystem::temp_directory_path() / ("varnix_not_a_tty_" + std::to_string(::getpid()));
  std::ofstream(plain_file) << "x";
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c :
       {Case{"/nonexistent/ttyUSB9", "cannot open /nonexistent/ttyUSB9: No such file or directory"},
        Case{plain_file.string(), plain_file.string() + " is not a serial device"}}) {
    std::string error;
    EXPECT_EQ(HostSerialBackend::open(c.path, error), nullptr);
    EXPECT_EQ(error, c.message);
  }
  std::filesystem::remove(plain_file);
}

TEST_F(HostSerialTest, QueuesOutputTheDeviceCannotTakeYetAndSendsItInOrder) {
  backend->configure(target_line, 0);
  // Nobody reads the master: the pty's buffer fills and writes meet EAGAIN.
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < 200'000 && !backend->next_event(); ++i) {
    sent.push_back(static_cast<std::uint8_t>(i * 7));
    send({sent.back()});
  }
  ASSERT_TRUE(backend->next_event()) << "the pty never refused a byte";
  for (int i = 0; i < 3; ++i) {
    sent.push_back(static_cast<std::uint8_t>(0xA0 + i));
    backend->transmit(sent.back(), machine_time, machine_time);
  }

  std::vector<std::uint8_t> arrived;
  Collector rx;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (arrived.size() < sent.size() && std::chrono::steady_clock::now() < give_up) {
    const auto chunk = pty.read_master(sent.size() - arrived.size(), std::chrono::milliseconds(20));
    arrived.insert(arrived.end(), chunk.begin(), chunk.end());
    backend->service(machine_time += target_line.character_time(), rx);
  }
  EXPECT_EQ(arrived, sent);
  EXPECT_FALSE(backend->next_event());
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(HostSerialTest, ReportsALostDeviceOnceAndStopsWaitingOnIt) {
  pty.close_master();
  Collector rx;
  backend->service(0, rx);
  backend->service(0, rx);
  backend->transmit(0x55, 0, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("lost the connection to " + pty.slave_path()));
  EXPECT_EQ(backend->wait_descriptor(), -1);
  EXPECT_FALSE(backend->next_event());
}

TEST_F(HostSerialTest, ReadsAFloodingDeviceNoFasterThanTheLineCouldCarryIt) {
  backend->configure(target_line, 0);  // 11 bits a character: 191 us at 57600 bit/s
  const Nanos character = target_line.character_time();
  pty.write_master(std::vector<std::uint8_t>(3000, 0x55));
  ::usleep(50'000);  // let the pty pass them all on

  Collector rx;
  backend->service(0, rx);  // the first look takes at most one chunk
  const std::size_t first = rx.bytes.size();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 256u);
  // A millisecond later: what the line could have carried in it, give or take
  // the allowance for clock differences, not the 2700 bytes that wait.
  backend->service(1'000'000, rx);
  const std::size_t later = rx.bytes.size() - first;
  EXPECT_GE(later, static_cast<std::size_t>(1'000'000 / character));
  EXPECT_LE(later, static_cast<std::size_t>(1'000'000 / (character * 7 / 8)) + 1);
  EXPECT_FALSE(backend->lost());
}

TEST_F(HostSerialTest, SaysTheDeviceIsLostWhenItsOtherEndCloses) {
  EXPECT_FALSE(backend->lost());
  pty.close_master();
  Collector rx;
  backend->service(0, rx);
  EXPECT_TRUE(backend->lost());
}

TEST_F(HostSerialTest, GivesTheDeviceItsSettingsBackWhileSuspendedAndTakesTheLineAgain) {
  backend.reset();
  const termios2 before = termios_of(pty.slave_fd());
  std::string error;
  backend = HostSerialBackend::open(pty.slave_path(), error);
  ASSERT_NE(backend, nullptr) << error;
  backend->set_error_sink([this](const std::string& m) { errors.push_back(m); });
  backend->configure({12, 8, Parity::None, 2}, 0);
  const termios2 in_use = termios_of(pty.slave_fd());

  backend->suspend();
  expect_same_termios(termios_of(pty.slave_fd()), before);
  EXPECT_EQ(backend->wait_descriptor(), -1);
  backend->resume();
  expect_same_termios(termios_of(pty.slave_fd()), in_use);
  EXPECT_EQ(termios_of(pty.slave_fd()).c_ospeed, 9600u);

  pty.write_master({0xA5});
  EXPECT_THAT(receive(1), ElementsAre(0xA5));
  EXPECT_THAT(errors, IsEmpty());
}

TEST(HostRate, IsTheUartRateRoundedToTheNearestBitPerSecond) {
  struct Case {
    std::uint16_t divisor;
    std::uint32_t rate;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 115200}, Case{2, 57600}, Case{11, 10473},
                        Case{7, 16457}, Case{1047, 110}, Case{65535, 2}}) {
    EXPECT_EQ(host_rate_for_divisor(c.divisor), c.rate) << "divisor " << c.divisor;
  }
}

}  // namespace
}  // namespace varnix::platform
