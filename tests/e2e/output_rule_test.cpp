// One rule for every file a run writes: the read-back file, the dump, the
// trace, the speaker log, the simulated FLASH and the record. Refused kinds
// end the run before anything is written; FIFOs and devices are written
// where they are; a shared log keeps whole lines; standard output and a
// descriptor take the record.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/e2e_fixture.h"
#include "tests/support/test_host.h"

namespace varnix::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// As long as a FLASH file, so that the simulated FLASH may be read from it.
const Bytes old_bytes(65536, 0x0D);
const std::vector<std::string> sim = {"--com2=sim", "--clock=virtual"};

// One of the outputs, and the runs that point it at its name.
struct Output {
  const char* name;
  const char* role;    // as the refusal names it
  const char* target;  // the name it is written to
  std::vector<std::string> args;
  std::vector<std::string> as_input;   // the target is also an input file
  std::vector<std::string> as_loader;  // the target is also the loader file
  // Empty: the name lies beside an input file (the read-back and the dump
  // are named after the first one), so never in a missing directory.
  std::vector<std::string> in_missing_directory;
  int bytes;  // what a good run writes; -1: some
  // The simulated FLASH is read from its file as well: only a regular file
  // can keep it, and anything else is refused before the run.
  bool in_place = true;
};
void PrintTo(const Output& output, std::ostream* os) { *os << output.name; }

const Output outputs[] = {
    {"read_back",
     "the read-back file",
     "flash.dmp",
     {"-t", "-w", "--sim-start=loader"},
     {},
     {"-t", "-sflash.dmp"},
     {},
     65536},
    {"dump",
     "the dump file",
     "FIRM.dmp",
     {"FIRM.HEX", "-d", "-w", "--sim-start=loader"},
     {"FIRM.HEX", "FIRM.dmp,0", "-d"},
     {"FIRM.HEX", "-d", "-sFIRM.dmp"},
     {},
     65535},
    {"trace",
     "--trace",
     "out.txt",
     {"FIRM.HEX", "--trace=out.txt"},
     {"FIRM.HEX", "out.txt,0", "--trace=out.txt"},
     {"FIRM.HEX", "-sout.txt", "--trace=out.txt"},
     {"FIRM.HEX", "--trace=nodir/out.txt"},
     -1},
    {"speaker_log",
     "--speaker-log",
     "out.txt",
     {"FIRM.HEX", "--speaker-log=out.txt"},
     {"FIRM.HEX", "out.txt,0", "--speaker-log=out.txt"},
     {"FIRM.HEX", "-sout.txt", "--speaker-log=out.txt"},
     {"FIRM.HEX", "--speaker-log=nodir/out.txt"},
     -1},
    {"simulated_flash",
     "--sim-flash",
     "out.bin",
     {"FIRM.HEX", "--sim-flash=out.bin"},
     {"FIRM.HEX", "out.bin,0", "--sim-flash=out.bin"},
     {"FIRM.HEX", "-sout.bin", "--sim-flash=out.bin"},
     {"FIRM.HEX", "--sim-flash=nodir/out.bin"},
     65536,
     false},
    {"record",
     "--report",
     "out.json",
     {"FIRM.HEX", "--report=out.json"},
     {"FIRM.HEX", "out.json,0", "--report=out.json"},
     {"FIRM.HEX", "-sout.json", "--report=out.json"},
     {"FIRM.HEX", "--report=nodir/out.json"},
     -1},
    {"progress",
     "--progress",
     "out.txt",
     {"FIRM.HEX", "--progress=out.txt"},
     {"FIRM.HEX", "out.txt,0", "--progress=out.txt"},
     {"FIRM.HEX", "-sout.txt", "--progress=out.txt"},
     {"FIRM.HEX", "--progress=nodir/out.txt"},
     -1},
    {"record_appended",
     "--report",
     "out.json",
     {"FIRM.HEX", "--report=+out.json"},
     {"FIRM.HEX", "out.json,0", "--report=+out.json"},
     {"FIRM.HEX", "-sout.json", "--report=+out.json"},
     {"FIRM.HEX", "--report=+nodir/out.json"},
     -1},
};

std::vector<std::string> with_sim(std::vector<std::string> args) {
  args.insert(args.end(), sim.begin(), sim.end());
  return args;
}

class OutputRule : public E2eTest {
 protected:
  bool is_block_device(std::string_view name) const {
    struct stat info {};
    return ::lstat(path(name).c_str(), &info) == 0 && S_ISBLK(info.st_mode);
  }
  // No file of the run's own is left beside the others.
  void expect_no_temporary() const {
    for (const auto& entry : fs::directory_iterator(path(""))) {
      const std::string name = entry.path().filename().string();
      if (name != ".stdout" && name != ".stderr") {
        EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
      }
    }
  }
};

// ---- Every output against every kind that is refused.

enum class Refused { input, loader, link, directory, missing_directory, block_device };
const char* refused_names[] = {"input",       "loader", "link", "directory", "missing_directory",
                               "block_device"};
void PrintTo(Refused kind, std::ostream* os) { *os << refused_names[static_cast<int>(kind)]; }

class RefusedOutput : public OutputRule,
                      public ::testing::WithParamInterface<std::tuple<Output, Refused>> {};

TEST_P(RefusedOutput, EndsTheRunWithTwoBeforeAnythingIsWritten) {
  const auto& [output, kind] = GetParam();
  std::vector<std::string> args = output.args;
  const char* reason = "";
  switch (kind) {
    case Refused::input:
      if (output.as_input.empty()) GTEST_SKIP() << "a read-back reads no input file";
      write(output.target, old_bytes);
      args = output.as_input;
      reason = "is the same file as the input file";
      break;
    case Refused::loader:
      write(output.target, old_bytes);
      args = output.as_loader;
      reason = "is the same file as the loader file";
      break;
    case Refused::link:
      write("victim", old_bytes);
      fs::create_symlink("victim", path(output.target));
      reason = "is a symbolic link, which is not followed";
      break;
    case Refused::directory:
      fs::create_directory(path(output.target));
      reason = "is a directory";
      break;
    case Refused::missing_directory:
      if (output.in_missing_directory.empty())
        GTEST_SKIP() << "its name lies beside an input file, whose directory is there";
      args = output.in_missing_directory;
      reason = "lies in nodir, a directory that does not exist";
      break;
    case Refused::block_device:
      // A number of the local, experimental range: no disk is behind it.
      if (::mknod(path(output.target).c_str(), S_IFBLK | 0600, ::makedev(240, 0)) != 0)
        GTEST_SKIP() << "no device node can be made here (not root)";
      reason = "is a block device";
      break;
  }
  const RunResult r = run(with_sim(args), "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(std::string("varnix: ") + output.role + " ("));
  EXPECT_THAT(r.err, HasSubstr(reason));
  EXPECT_THAT(r.err, HasSubstr("nothing was written"));
  EXPECT_THAT(r.out, Not(HasSubstr("Установка COM")));  // the run never began
  switch (kind) {
    case Refused::input:
    case Refused::loader:
      EXPECT_EQ(read(output.target), old_bytes);
      break;
    case Refused::link:
      EXPECT_TRUE(fs::is_symlink(path(output.target)));
      EXPECT_EQ(read("victim"), old_bytes);
      break;
    case Refused::directory:
      EXPECT_TRUE(fs::is_directory(path(output.target)));
      EXPECT_TRUE(fs::is_empty(path(output.target)));
      break;
    case Refused::missing_directory:
      EXPECT_FALSE(exists("nodir"));
      break;
    case Refused::block_device:
      EXPECT_TRUE(is_block_device(output.target));
      break;
  }
  expect_no_temporary();
}

INSTANTIATE_TEST_SUITE_P(Outputs, RefusedOutput,
                         ::testing::Combine(::testing::ValuesIn(outputs),
                                            ::testing::Values(Refused::input, Refused::loader,
                                                              Refused::link, Refused::directory,
                                                              Refused::missing_directory,
                                                              Refused::block_device)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_over_" +
                                  refused_names[static_cast<int>(std::get<1>(test.param))];
                         });

// However early the run ends, its record is not written over a file it
// reads: before VARNIX's command line is read too (a bad host option).
TEST_F(OutputRule, ARecordIsNeverWrittenOverAnInputWheneverTheRunEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {"a bad host option", {"--bogus", "FIRM.HEX,100"}, 2},
      {"a missing loader file", {"FIRM.HEX", "-snone.bin"}, 1},
      {"the usage text", {"FIRM.HEX", "-h"}, 1},
      {"a port that is not there", {"FIRM.HEX", "-p3"}, 2},
  };
  const Bytes before = read("FIRM.HEX");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--report=FIRM.HEX");
    const RunResult r = run(with_sim(args), "\n");
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr("--report (FIRM.HEX) is the same file as")) << c.what;
    EXPECT_EQ(read("FIRM.HEX"), before) << c.what;
  }
}

// Root writes any directory: the run is made as nobody, as an operator's.
TEST_F(OutputRule, ADirectoryThatCannotBeWrittenIsRefusedBeforeTheRun) {
  fs::create_directory(path("shut"));
  write("shut/runs.jsonl", Bytes{'{', '}', '\n'});
  fs::permissions(path("shut/runs.jsonl"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (::geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    if (const std::string why = run_as(nobody->pw_uid, nobody->pw_gid); !why.empty())
      GTEST_SKIP() << why;
  }
  fs::permissions(path("shut"), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  struct Case {
    const char* option;
    const char* said;
  } cases[] = {
      {"--trace=shut/wire.txt",
       "--trace (shut/wire.txt) lies in shut, a directory that cannot be written "
       "(Permission denied); nothing was written"},
      {"--report=shut/run.json",
       "--report (shut/run.json) lies in shut, a directory that cannot be written "
       "(Permission denied); nothing was written"},
      {"--report=+shut/runs.jsonl",
       "--report (shut/runs.jsonl) cannot be written (Permission denied); nothing was written"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(with_sim({"FIRM.HEX", "-w", "--sim-start=loader", c.option}), "");
    EXPECT_EQ(r.exit_code, 2) << c.option << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
  }
  EXPECT_EQ(read("shut/runs.jsonl"), (Bytes{'{', '}', '\n'}));
}

// In a directory that everyone may write, a file of root's that the run, as
// another user, may not write or (sticky) may not replace is refused before
// the board is touched, not found out when the output is put in place.
TEST_F(OutputRule, AFileThatCannotBeReplacedIsRefusedBeforeTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "the files must belong to another user (root)";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  if (const std::string why = run_as(nobody->pw_uid, nobody->pw_gid); !why.empty())
    GTEST_SKIP() << why;
  fs::create_directory(path("shared"));
  fs::permissions(path("shared"), fs::perms::all | fs::perms::sticky_bit);
  for (const char* name : {"shared/trace.txt", "shared/rb.bin"}) {
    write(name, old_bytes);
    fs::permissions(path(name), fs::perms::all);  // anyone may write it, but not replace it
  }
  write("ro.json", old_bytes);  // root's own 0644, in the open working directory
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"FIRM.HEX", "--trace=shared/trace.txt"},
       "--trace (shared/trace.txt) lies in shared, a sticky directory, and belongs to another "
       "user: it cannot be replaced; nothing was written"},
      {{"-t", "-w", "--sim-start=loader", "--read-file=shared/rb.bin"},
       "the read-back file (shared/rb.bin) lies in shared, a sticky directory"},
      {{"FIRM.HEX", "--report=ro.json"},
       "--report (ro.json) cannot be written (Permission denied); nothing was written"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(with_sim(c.args), "\n");
    EXPECT_EQ(r.exit_code, 2) << c.args.back() << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_THAT(r.out, Not(HasSubstr("Установка COM")));
  }
  EXPECT_EQ(read("shared/trace.txt"), old_bytes);
  EXPECT_EQ(read("shared/rb.bin"), old_bytes);
}

// A replaced file keeps its mode, and its owner where the run may give it.
TEST_F(OutputRule, AReplacedFileKeepsItsModeAndOwner) {
  write("run.json", old_bytes);
  fs::permissions(path("run.json"), fs::perms::owner_read | fs::perms::owner_write);
  const passwd* nobody = getpwnam("nobody");
  const bool give = ::geteuid() == 0 && nobody != nullptr;
  if (give) {
    ASSERT_EQ(::chown(path("run.json").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const RunResult r = run(with_sim({"FIRM.HEX", "--report=run.json"}), "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat info {};
  ASSERT_EQ(::stat(path("run.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  if (give) {
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
  }
  EXPECT_NE(read("run.json"), old_bytes);
}

// ---- Devices and FIFOs: written where they are.

class OutputInPlace : public OutputRule, public ::testing::WithParamInterface<Output> {
 protected:
  // The run of an output that only a regular file can take: refused (2).
  bool refused_as_no_file(const RunResult& r) const {
    if (GetParam().in_place) return false;
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("is no regular file"));
    EXPECT_THAT(r.out, Not(HasSubstr("Установка COM")));
    return true;
  }
};

// A device of the test's own that takes nothing (as a full disk): the run
// fails with the reason, and the node is still the device it was.
TEST_P(OutputInPlace, AFullDeviceFailsTheRunAndStaysADevice) {
  const Output& output = GetParam();
  if (!varnix::testing::make_full_device(path(output.target)))
    GTEST_SKIP() << "no device node can be made here (not root)";
  const RunResult r = run(with_sim(output.args), "\n");
  if (!refused_as_no_file(r)) {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  }
  EXPECT_TRUE(varnix::testing::is_character_device(path(output.target)));
  expect_no_temporary();
}

// A device that takes everything (as a null device, made by the test).
TEST_P(OutputInPlace, ADeviceThatTakesItAllPassesAndStaysADevice) {
  const Output& output = GetParam();
  if (::mknod(path(output.target).c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here (not root)";
  const RunResult r = run(with_sim(output.args), "\n");
  if (!refused_as_no_file(r)) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  EXPECT_TRUE(varnix::testing::is_character_device(path(output.target)));
  expect_no_temporary();
}

// Reads a FIFO until the test says that its writer is done.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { run(); }) {}
  ~FifoReader() { finish(); }
  // Everything read, once the writer has ended.
  const std::string& finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return text_;
  }

 private:
  void run() {
    for (;;) {
      pollfd wait{fd_, POLLIN, 0};
      ::poll(&wait, 1, 20);
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        text_.append(buffer, static_cast<std::size_t>(n));
      } else if (done_) {
        return;
      } else if (n == 0) {
        ::usleep(1000);  // no writer yet, or between writers
      }
    }
  }

  int fd_;
  std::atomic<bool> done_{false};
  std::string text_;
  std::thread thread_;
};

TEST_P(OutputInPlace, AFifoWithAReaderGetsTheOutputAndStaysAFifo) {
  const Output& output = GetParam();
  ASSERT_TRUE(varnix::testing::make_fifo(path(output.target)));
  FifoReader reader(path(output.target));
  const RunResult r = run(with_sim(output.args), "\n");
  const std::string& text = reader.finish();
  if (!refused_as_no_file(r)) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    if (output.bytes >= 0) {
      EXPECT_EQ(text.size(), static_cast<std::size_t>(output.bytes));
    } else {
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
    }
  }
  EXPECT_EQ(fs::status(path(output.target)).type(), fs::file_type::fifo);
  expect_no_temporary();
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputInPlace, ::testing::ValuesIn(outputs),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Outputs that are one file, or the serial device.

// Two outputs on one name, by any of their names: refused before anything is
// written, so that what was under the name is still there.
TEST_F(OutputRule, TwoOutputsOnOneFileAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {"flash and record",
       {"FIRM.HEX", "--sim-flash=X", "--report=X"},
       "--report (X) is the same file as --sim-flash (X)"},
      {"read-back and record",
       {"-t", "--read-file=X", "--report=X"},
       "--report (X) is the same file as the read-back file (X)"},
      {"read-back and trace",
       {"-t", "--read-file=X", "--trace=./X"},
       "--trace (./X) is the same file as the read-back file (X)"},
      {"dump and record",
       {"FIRM.HEX", "-d", "--dump-file=X", "--report=X"},
       "--report (X) is the same file as the dump file (X)"},
      {"trace and record",
       {"FIRM.HEX", "--trace=X", "--report=+X"},
       "--report (X) is the same file as --trace (X)"},
      {"trace and progress",
       {"FIRM.HEX", "--trace=X", "--progress=X"},
       "--progress (X) is the same file as --trace (X)"},
  };
  for (const Case& c : cases) {
    write("X", old_bytes);
    std::vector<std::string> args = c.args;
    args.push_back("--sim-start=loader");
    const RunResult r = run(with_sim(args), "\n");
    EXPECT_EQ(r.exit_code, 2) << c.what << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string("varnix: ") + c.said)) << c.what;
    EXPECT_THAT(r.err, HasSubstr("; nothing was written")) << c.what;
    EXPECT_EQ(read("X"), old_bytes) << c.what;
    expect_no_temporary();
  }
}

// The read-back on standard output shares it with nothing: not with the
// record or the trace, nor with a descriptor that is standard output's file.
TEST_F(OutputRule, TheReadBackOnStandardOutputSharesItWithNoOtherOutput) {
  for (const char* other : {"--report=/dev/stdout", "--trace=/dev/stdout", "--progress=fd:1"}) {
    for (const char* read_file : {"--read-file=-", "--read-file=/dev/stdout"}) {
      const RunResult r = run(with_sim({"-t", "-w", "--sim-start=loader", read_file, other}), "");
      EXPECT_EQ(r.exit_code, 2) << other << " " << read_file << "\n" << r.err;
      EXPECT_THAT(r.err, HasSubstr("is the same file as the read-back (standard output)")) << other;
      EXPECT_EQ(r.out, "") << other;
    }
  }
}

// Under its device name the read-back is "-": its bytes alone on standard
// output, the console on stderr.
TEST_F(OutputRule, AReadBackToDevStdoutIsTheStandardOutput) {
  const RunResult r =
      run(with_sim({"-t", "-w", "--sim-start=loader", "--read-file=/dev/stdout"}), "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.size(), 65536u);
  EXPECT_THAT(r.out, Not(HasSubstr("Чтение")));
  EXPECT_THAT(r.err, HasSubstr("Чтение"));
}

// Pointed at the board's own line, an output would write into the protocol.
TEST_F(OutputRule, AnOutputThatIsTheRunsSerialDeviceIsRefused) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string device = ::ttyname(slave);
  for (const std::string& option :
       {"--trace=" + device, "--report=" + device, "--speaker-log=" + device,
        "--progress=" + device, "--dump-file=" + device}) {
    const RunResult r = run({"FIRM.HEX", "-d", "--com2=" + device, option}, "\n");
    EXPECT_EQ(r.exit_code, 2) << option << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr("is the serial device of COM2 (" + device + ")")) << option;
    EXPECT_THAT(r.out, Not(HasSubstr("Установка COM"))) << option;
  }
  pollfd line{master, POLLIN, 0};
  EXPECT_EQ(::poll(&line, 1, 0), 0) << "something reached the line";
  ::close(slave);
  ::close(master);
}

// ---- The record on a shared log, standard output and a descriptor.

// A small file system of the test's own, mounted in the working directory.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=8k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(at_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(OutputRule, AnAppendOnAFullDiskLeavesTheOldLinesWhole) {
  const SmallDisk disk(path("disk"));
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here (not root)";
  // Two pages: the old lines leave room for less than one record.
  std::string old_lines;
  while (old_lines.size() < 8192 - 200)
    old_lines += R"({"an":"old line of the shared log"})"
                 "\n";
  write("disk/runs.jsonl", Bytes(old_lines.begin(), old_lines.end()));
  const RunResult r = run(with_sim({"FIRM.HEX", "--report=+disk/runs.jsonl"}), "\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Записано: 2529 байт"));
  EXPECT_THAT(r.err, HasSubstr("varnix: cannot write the run record disk/runs.jsonl: "
                               "No space left on device\n"));
  const Bytes after = read("disk/runs.jsonl");
  EXPECT_EQ(std::string(after.begin(), after.end()), old_lines);
}

// As a shell's `ulimit -f` leaves the signal: the file that outgrows the
// limit fails its write with the reason, and the run says so (1).
TEST_F(OutputRule, AFileSizeLimitIsAWriteErrorWithItsReason) {
  limit_file_size(40 * 1024);
  const RunResult r = run(with_sim({"-t", "-w", "--sim-start=loader", "--report=run.json"}), "");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Запись файла flash.dmp ... ошибка записи\n"));
  EXPECT_THAT(r.err, HasSubstr("varnix: cannot write flash.dmp: File too large\n"));
  EXPECT_FALSE(exists("flash.dmp"));
  const Bytes record = read("run.json");
  EXPECT_THAT(std::string(record.begin(), record.end()), HasSubstr(R"("exit_code":1,)"));
  expect_no_temporary();
}

TEST_F(OutputRule, ARecordOnStandardOutputComesAfterEverythingElse) {
  const RunResult r = run(with_sim({"FIRM.HEX", "--report=-"}), "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::size_t summary = r.out.find("Записано: 2529 байт");
  const std::size_t record = r.out.find("\n{\"record_version\":3,\"version\":");
  ASSERT_NE(record, std::string::npos) << r.out;
  EXPECT_LT(summary, record);
  EXPECT_EQ(r.out.find('\n', record + 1), r.out.size() - 1) << "the record is the last line";
  EXPECT_THAT(r.out.substr(record), HasSubstr(R"("outcome":"success")"));
  EXPECT_FALSE(exists("-"));
}

TEST_F(OutputRule, ARecordOnADescriptorIsWrittenThere) {
  const int file =
      ::open(path("held.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "before\n", 7), 7);
  pass_descriptor_3(file);
  const RunResult r = run(with_sim({"FIRM.HEX", "--report=/dev/fd/3"}), "\n");
  ::close(file);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Bytes bytes = read("held.json");
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_TRUE(text.starts_with("before\n{\"record_version\":3,\"version\":"))
      << text;  // where the descriptor stood
  EXPECT_THAT(text, HasSubstr(R"("outcome":"success")"));
}

// Refused before the run, so that no file opened later takes its number.
TEST_F(OutputRule, ADescriptorThatIsNotOpenIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--report=/dev/fd/7"}, "--report (/dev/fd/7) is descriptor 7, which is not open"},
      {{"--progress=fd:7"}, "--progress (fd:7) is descriptor 7, which is not open"},
      {{"--trace=tr.txt", "--progress=fd:3"},
       "--progress (fd:3) is descriptor 3, which is not open"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "FIRM.HEX");
    const RunResult r = run(with_sim(args), "\n");
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_THAT(r.out, Not(HasSubstr("Установка COM")));
    EXPECT_FALSE(exists("tr.txt"));
  }
}

TEST_F(OutputRule, ARecordOnStandardOutputUnderItsDeviceName) {
  const RunResult r = run(with_sim({"FIRM.HEX", "--report=/dev/stdout"}), "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\n{\"record_version\":3,\"version\":"));
}

}  // namespace
}  // namespace varnix::e2e
