// Runs that cannot work stop before the operator is asked to reset the board,
// and say why on stderr; runs that can work go on exactly as before.

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A pseudo-terminal that stands for a serial adapter nobody answers on.
class Pty {
 public:
  Pty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = ttyname(slave_);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

std::string own_command_name() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class EarlyStop : public E2eTest {
 protected:
  // Nothing of the run's port and reset box is on the console, no beep sounded.
  void expect_stopped_before_the_port(const RunResult& r, const std::string& what) const {
    EXPECT_THAT(r.out, Not(HasSubstr("Установка COM"))) << what;
    EXPECT_THAT(r.out, Not(HasSubstr("Please RESET"))) << what;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": one line: " << r.err;
  }
};

TEST_F(EarlyStop, PortOptionLeadsTheRunsPortToTheSimulatedBoard) {
  struct Case {
    std::vector<std::string> args;
    const char* port_line;
  };
  const Case cases[] = {
      {{"FIRM.HEX"}, "Установка COM2 (57600) ... завершена (1)\n"},
      {{"FIRM.HEX", "-p3"}, "Установка COM3 (57600) ... завершена (1)\n"},
      {{"FIRM.HEX", "-pa"}, "Установка COM1 (57600) ... завершена (1)\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path(board_file));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port=sim", "--clock=virtual", "--sim-flash=board.bin"});
    const RunResult r = run(args, "\n");
    EXPECT_EQ(r.exit_code, 0) << c.port_line << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.port_line));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(board_flash(), hex_image("FIRM.HEX")) << c.port_line;
  }
}

TEST_F(EarlyStop, PortOptionThatDisagreesWithAComOptionEndsWithTwo) {
  const RunResult r = run({"FIRM.HEX", "--com2=sim", "--port=/dev/ttyUSB0"}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.err,
            "varnix: --port=/dev/ttyUSB0 and --com2=sim both say where COM2, the port of this run, "
            "leads\n");
  expect_stopped_before_the_port(r, "conflict");
}

TEST_F(EarlyStop, APortThatCannotWorkEndsWithTwoBeforeTheResetBox) {
  write("plain.file", Bytes{'x'});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {"no such device",
       {"FIRM.HEX", "--port=/dev/no-such-adapter"},
       "varnix: COM2 cannot be used: cannot open /dev/no-such-adapter: No such file or directory; "
       "check that the adapter is plugged in and that the name is right ('varnix --list-ports' "
       "lists them)\n"},
      {"not a serial device",
       {"FIRM.HEX", "--com2=plain.file"},
       "varnix: COM2 cannot be used: plain.file is not a serial device; name a serial device "
       "('varnix --list-ports' lists them)\n"},
      {"the port used has nothing behind it",
       {"FIRM.HEX", "-p4", "--com2=sim"},
       "varnix: COM4 has no serial device on this host; COM2 leads to the simulated board: add "
       "-p2 to run on it; or name one with --com4=DEVICE or --port=DEVICE ('varnix --list-ports' "
       "lists them), or use --port=sim\n"},
      // The default port is COM2, whatever port a --comN names.
      {"a device named for another port",
       {"FIRM.HEX", "--com1=/dev/no-such-adapter"},
       "varnix: COM2 has no serial device on this host; COM1 leads to /dev/no-such-adapter: add "
       "-p1 to run on it; or name one with --com2=DEVICE or --port=DEVICE ('varnix --list-ports' "
       "lists them), or use --port=sim\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args, "\n");
    EXPECT_EQ(r.exit_code, 2) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, c.said) << c.what;
    expect_stopped_before_the_port(r, c.what);
    // The banner and its rule come first, as in every run past the command line.
    EXPECT_THAT(r.out, HasSubstr("  Загрузчик bootstrap KVX v1.05 (B)\n")) << c.what;
  }
}

TEST_F(EarlyStop, PaWithNoPortThatWorksSaysWhyEachIsMissing) {
  const RunResult r = run({"FIRM.HEX", "-pa", "--com3=/dev/no-such-adapter"}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.err,
            "varnix: COM3 is not available: cannot open /dev/no-such-adapter: No such file or "
            "directory\n"
            "varnix: no COM port has a serial device on this host; name one with --port=DEVICE "
            "('varnix --list-ports' lists them), or use --port=sim\n");
  EXPECT_THAT(r.out, Not(HasSubstr("Установка COM")));
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
}

TEST_F(EarlyStop, ADeviceHeldByAnotherProgramIsNamedWithItsHolder) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  // The advisory lock holds for root too, as an exclusive open would not.
  ASSERT_EQ(flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
  const RunResult r = run({"FIRM.HEX", "--port=" + pty.path()}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "varnix: COM2 cannot be used: " + pty.path() +
                       " is in use by another program; it is held by " + own_command_name() +
                       " (pid " + std::to_string(getpid()) + "): close it and try again\n");
  expect_stopped_before_the_port(r, "in use");
}

TEST_F(EarlyStop, ADeviceWithoutPermissionNamesTheGroupThatGrantsIt) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  struct stat device {};
  ASSERT_EQ(stat(pty.path().c_str(), &device), 0);
  // Open to its group only; root, whom modes do not stop, gives it to the
  // terminals' group and runs varnix as nobody, who is not in it.
  ASSERT_EQ(chmod(pty.path().c_str(), 0060), 0);
  std::string user;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    const group* terminals = getgrnam("tty");
    if (nobody == nullptr || terminals == nullptr) GTEST_SKIP() << "no user nobody or group tty";
    ASSERT_EQ(chown(pty.path().c_str(), static_cast<uid_t>(-1), terminals->gr_gid), 0);
    device.st_gid = terminals->gr_gid;
    if (const std::string why = run_as(nobody->pw_uid, nobody->pw_gid); !why.empty())
      GTEST_SKIP() << why;
    user = nobody->pw_name;
  } else {
    user = getpwuid(geteuid())->pw_name;
  }
  if (device.st_gid == 0) GTEST_SKIP() << "the terminal belongs to root's group";
  const std::string group = getgrgid(device.st_gid)->gr_name;
  const RunResult r = run({"FIRM.HEX", "-q", "--port=" + pty.path()}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "varnix: COM2 cannot be used: cannot open " + pty.path() +
                       ": Permission denied; it belongs to group " + group +
                       ": join the group with 'sudo usermod -a -G " + group + " " + user +
                       "' and log in again\n");
  expect_stopped_before_the_port(r, "permission");
}

TEST_F(EarlyStop, AnotherPortThatCannotBeOpenedIsOnlyReported) {
  // -pa passes by a named device that is not there, as a PC's BIOS table
  // leaves out a port that is not fitted.
  const RunResult r =
      run({"FIRM.HEX", "-pa", "-q", "--com1=/dev/no-such-adapter", "--com2=sim"}, "\x1b");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Please RESET"));
  EXPECT_THAT(r.out, HasSubstr("Установка COM2 (57600) ... завершена (1)\n"));
  EXPECT_EQ(r.err,
            "varnix: COM1 is not available: cannot open /dev/no-such-adapter: No such file or "
            "directory\n");
}

TEST_F(EarlyStop, ALoaderFileThatCannotBeReadEndsBeforeTheResetBox) {
  std::filesystem::remove(path("qorvinp.bin"));
  std::filesystem::create_directory(path("LDR"));
  struct Case {
    std::vector<std::string> args;
    const char* printed;
    const char* reason;  // on stderr
  };
  const Case cases[] = {
      {{"FIRM.HEX"},
       "Файл загрузчика qorvinp.bin не найден!\n",
       "varnix: cannot open qorvinp.bin: No such file or directory\n"},
      {{"-t"},
       "Файл загрузчика qorvinp.bin не найден!\n",
       "varnix: cannot open qorvinp.bin: No such file or directory\n"},
      // -s is checked as the command line is read.
      {{"FIRM.HEX", "-sNOLOADER.BIN"},
       "Файл загрузчика NOLOADER.BIN не найден!\n",
       "varnix: cannot open NOLOADER.BIN: No such file or directory\n"},
      // A directory passes the command line's existence test, but cannot be read.
      {{"FIRM.HEX", "-sLDR"},
       "Файл загрузчика LDR не найден!\n",
       "varnix: cannot open LDR: a directory, not a file\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_sim(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.printed << r.out << r.err;
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.err, c.reason);
    EXPECT_TRUE(same_sound(sounds(), {})) << c.printed;
  }
  // With -m the console stays silent; the reason is still on stderr.
  const RunResult quiet = run_sim({"FIRM.HEX", "-m"});
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "varnix: cannot open qorvinp.bin: No such file or directory\n");
}

TEST_F(EarlyStop, ARunWithoutTheBootstrapNeedsNoLoaderFile) {
  std::filesystem::remove(path("qorvinp.bin"));
  for (const char* mode : {"-w", "-t"}) {
    std::vector<std::string> args{"-w", "--sim-start=loader"};
    args.insert(args.begin(), std::string(mode) == "-t" ? "-t" : "FIRM.HEX");
    const RunResult r = run_sim(args, "");
    EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace varnix::e2e
