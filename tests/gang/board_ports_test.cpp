// Which boards a gang runs, and the ports it refuses before touching any.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "programs/varnix-gang/board_ports.h"
#include "tests/support/temp_directory.h"

namespace gang {
namespace {

namespace fs = std::filesystem;
namespace pf = varnix::platform;
using ::testing::HasSubstr;

// A pseudo-terminal's slave: a serial device that any test may open.
class Pty {
 public:
  // The slave can be opened only after grantpt and unlockpt have both succeeded. If a step fails,
  // slave_ stays empty. O_NOCTTY keeps the master from becoming the test's controlling terminal.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // ptsname returns a buffer that the next call may overwrite; assigning it to a string keeps
    // the name when a test makes several of these.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
  }
  // The slave's device lives as long as the master is open, so the object must outlast the
  // select() calls that use its path.
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& slave() const { return slave_; }

 private:
  // Stays negative when the open fails, and the destructor then closes nothing.
  int master_ = -1;
  std::string slave_;
};

// A test fills options_, calls select() and looks at boards_ or error_. The options stay from one
// call to the next within a test, so a later step has to overwrite or clear what it no longer
// wants.
class BoardPorts : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = varnix::testing::make_temp_directory("gang-ports"); }
  void TearDown() override { fs::remove_all(dir_); }

  // The list stands for the host's port list, so no test depends on the devices of the machine it
  // runs on. By default it is empty, and named ports must be accepted without it.
  bool select(const std::vector<pf::SerialPortInfo>& list = {}) {
    return select_board_ports(options_, list, boards_, error_);
  }

  fs::path dir_;
  GangOptions options_;
  std::vector<BoardPort> boards_;
  std::string error_;
};

TEST_F(BoardPorts, TakesTheNamedPortsInOrderWithTheirSerialNumbers) {
  Pty a, b;
  ASSERT_FALSE(a.slave().empty());
  // Given in the reverse of the order in which they were made, so the result can be seen to follow
  // the options.
  options_.ports = {b.slave(), a.slave()};
  pf::SerialPortInfo listed;
  // Only one of the two ports is listed: the other is still taken, with an empty serial number.
  listed.path = a.slave();
  listed.serial_number = "A10K3";
  ASSERT_TRUE(select({listed})) << error_;
  ASSERT_EQ(boards_.size(), 2u);
  EXPECT_EQ(boards_[0].device, b.slave());
  EXPECT_EQ(boards_[0].serial, "");
  EXPECT_EQ(boards_[1].device, a.slave());
  EXPECT_EQ(boards_[1].serial, "A10K3");
}

TEST_F(BoardPorts, TwoBoardsOnOneDeviceAreRefusedUnderAnyName) {
  Pty a;
  // Two different paths to one device, which a comparison of the names as text would let through.
  fs::create_symlink(a.slave(), dir_ / "by-id-link");
  options_.ports = {a.slave(), (dir_ / "by-id-link").string()};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("two boards on one device"));
  // The same for simulated boards: "./b1.bin" and "b1.bin" are one FLASH file, although the test
  // creates neither.
  options_.ports = {"sim:b1.bin", "sim:./b1.bin"};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("two boards on one device"));
}

TEST_F(BoardPorts, APortThatCannotWorkIsRefused) {
  options_.ports = {(dir_ / "ttyUSB9").string()};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("No such file or directory"));
  // A regular file exists and opens, so it gets past the first check and has to be refused for
  // what it is.
  std::ofstream(dir_ / "plain").put('x');
  options_.ports = {(dir_ / "plain").string()};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("is not a serial device"));
}

TEST_F(BoardPorts, NoBoardAtAllIsRefused) {
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("no boards"));
  // The prefix alone asks for a simulated board without saying where its FLASH is kept.
  options_.ports = {"sim:"};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("needs its FLASH file"));
}

TEST_F(BoardPorts, APatternTakesItsMatchesSorted) {
  Pty a, b;
  // The links are made in descending order, so finding usb-1 first shows the sorting. The board
  // keeps the link's own name and not the device behind it.
  fs::create_symlink(b.slave(), dir_ / "usb-2");
  fs::create_symlink(a.slave(), dir_ / "usb-1");
  options_.globs = {(dir_ / "usb-*").string()};
  ASSERT_TRUE(select()) << error_;
  ASSERT_EQ(boards_.size(), 2u);
  EXPECT_EQ(boards_[0].device, (dir_ / "usb-1").string());
  // A pattern without a match is an error, not an empty selection.
  options_.globs = {(dir_ / "acm-*").string()};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("no port has a name that matches"));
}

TEST_F(BoardPorts, AnIdentityTakesEveryPortThatHasIt) {
  Pty a, b, c;
  const auto usb = [](const std::string& path, std::uint16_t pid, const char* serial) {
    pf::SerialPortInfo info;
    info.path = path;
    info.transport = pf::PortTransport::Usb;
    info.vid = 0x0403;
    info.pid = pid;
    info.serial_number = serial;
    return info;
  };
  const std::vector<pf::SerialPortInfo> list{usb(a.slave(), 0x6001, "LINE1-07"),
                                             usb(b.slave(), 0x6015, "LINE1-08"),
                                             usb(c.slave(), 0x6001, "LINE2-01")};
  // Vendor and product alone: the first and third ports have product 6001h, the second has 6015h
  // and is left out.
  options_.matches = {"0403:6001"};
  ASSERT_TRUE(select(list)) << error_;
  ASSERT_EQ(boards_.size(), 2u);
  EXPECT_EQ(boards_[1].serial, "LINE2-01");
  // The third part is matched against the serial number and need not be all of it: LINE1 takes
  // LINE1-07. LINE1-08 would match as well, but its product number differs. One board in the
  // result also shows that the earlier two were cleared.
  options_.matches = {"0403:6001:LINE1"};
  ASSERT_TRUE(select(list)) << error_;
  ASSERT_EQ(boards_.size(), 1u);
  EXPECT_EQ(boards_[0].device, a.slave());
  options_.matches = {"10c4:ea60"};
  EXPECT_FALSE(select(list));
  EXPECT_THAT(error_, HasSubstr("no port in the port list"));
}

TEST_F(BoardPorts, SocketsTakeTheirLabelsOrTheirNumbers) {
  Pty a, b, c;
  fs::create_symlink(b.slave(), dir_ / "usb-2");
  fs::create_symlink(c.slave(), dir_ / "usb-3");
  // Three named ports and two from the pattern make five sockets. The first and third bring their
  // own labels, so the three in --labels go to the second, fourth and fifth, in that order.
  options_.ports = {"A1=" + a.slave(), "sim:x=1.bin", "Гн.2=sim:y.bin"};
  options_.globs = {(dir_ / "usb-*").string()};
  options_.labels = {"S1", "B1", "B2"};
  ASSERT_TRUE(select()) << error_;
  ASSERT_EQ(boards_.size(), 5u);
  EXPECT_EQ(boards_[0].label, "A1");
  EXPECT_EQ(boards_[0].device, a.slave());
  // Before '=' no label but a simulated board's name: the whole is its file.
  EXPECT_EQ(boards_[1].sim_flash, "x=1.bin");
  EXPECT_EQ(boards_[1].label, "S1");
  EXPECT_EQ(boards_[2].label, "Гн.2");
  EXPECT_EQ(boards_[3].label, "B1");
  EXPECT_EQ(boards_[4].label, "B2");
  // Without a list, a socket that has no label takes its place among all the boards, counted from
  // 1, so the labelled ones use up numbers too: 2 and 5 here.
  options_.labels.clear();
  ASSERT_TRUE(select()) << error_;
  EXPECT_EQ(boards_[1].label, "2");
  EXPECT_EQ(boards_[4].label, "5");
}

TEST_F(BoardPorts, LabelsThatDoNotNameEachSocketOnceAreRefused) {
  options_.ports = {"A1=sim:a.bin", "sim:b.bin", "sim:c.bin"};
  options_.labels = {"B1"};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("--labels: 1 labels for 2 ports without a label"));
  // Now the count is right, but A1 would go to the third port while the first already has it.
  options_.labels = {"B1", "A1"};
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("the label A1 names two sockets"));
  // A number that another socket has as its label.
  options_.ports = {"3=sim:a.bin", "sim:b.bin", "sim:c.bin"};
  options_.labels.clear();
  EXPECT_FALSE(select());
  EXPECT_THAT(error_, HasSubstr("the label 3 names two sockets"));
}

}  // namespace
}  // namespace gang
