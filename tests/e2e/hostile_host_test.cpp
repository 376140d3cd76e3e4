// The built binary as a careless or hostile host starts it, against the
// simulated board on the virtual clock: closed standard descriptors, a
// console nobody reads, a read-back no key can end, the PC's own interrupt
// lines, input files that are no regular files or too long, files that
// cannot be opened, and a dump that fails after a good write.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> sim(std::vector<std::string> args) {
  args.insert(args.end(), {"--com2=sim", "--clock=virtual", "--sim-flash=board.bin"});
  return args;
}

class HostileStart : public E2eTest {
 protected:
  // varnix with `args` in the test's directory, its standard descriptors as
  // `arrange` leaves them in the child (stdout and stderr begin on files).
  int run_arranged(const std::vector<std::string>& args,
                   const std::function<void()>& arrange) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(path("").c_str()) != 0) _exit(126);
      // An empty file of the test's own: input that ends at once.
      const int in = open(".in", O_RDONLY | O_CREAT, 0644);
      const int out = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      for (int fd : {in, out, err}) close(fd);
      arrange();
      std::vector<char*> argv{const_cast<char*>(VARNIX_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VARNIX_BINARY, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string text(std::string_view name) const {
    const Bytes bytes = read(name);
    return std::string(bytes.begin(), bytes.end());
  }
};

// A descriptor left closed is opened on /dev/null first: the device or a file
// opened later never takes its number.
TEST_F(HostileStart, ClosedStandardDescriptorsAreNotTakenByTheLineOrTheTrace) {
  struct Case {
    const char* what;
    int closed;
  };
  for (const Case& c : {Case{"stdout", STDOUT_FILENO}, Case{"stdin", STDIN_FILENO},
                        Case{"stderr", STDERR_FILENO}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path(board_file));
    const int code =
        run_arranged(sim({"FIRM.HEX", "-w", "-q", "--sim-start=loader", "--trace=wire.txt"}),
                     [&c] { close(c.closed); });
    EXPECT_EQ(code, 0) << text(".out") << text(".err");
    EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
    EXPECT_THAT(text("wire.txt"), Not(HasSubstr("Загрузчик")));
    if (c.closed != STDOUT_FILENO) {
      EXPECT_THAT(text(".out"), HasSubstr("Записано: 2529 байт"));
    }
  }
}

// The reader of the console's pipe is gone before the first line: the run
// ends at once with exit code 1, not killed by SIGPIPE.
TEST_F(HostileStart, AConsoleNobodyReadsEndsTheRunWithExitCodeOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const int code = run_arranged(sim({"FIRM.HEX", "-w", "-q", "--sim-start=loader"}), [&fds] {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
  });
  close(fds[1]);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(board_flash(), blank_image()) << "the write went on without its console";
}

// Root reads any file: the run is made as nobody, as an operator would run it.
TEST_F(HostileStart, AnInputThatMayNotBeReadSaysWhy) {
  write("secret.bin", Bytes(16, 0x5A));
  ASSERT_EQ(chmod(path("secret.bin").c_str(), 0), 0);
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    if (const std::string why = run_as(nobody->pw_uid, nobody->pw_gid); !why.empty())
      GTEST_SKIP() << why;
  }
  const RunResult r = run(sim({"secret.bin", "-w", "--sim-start=loader"}));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("Подготовка бинарного файла SECRET.BIN (8000) ... Ошибка открытия\n"));
  EXPECT_THAT(r.err, HasSubstr("varnix: cannot open SECRET.BIN: Permission denied\n"));
}

// A block whose first answer is wrong: "Block error" waits for a key, but
// with standard input a pipe that stays open no operator can press one. The
// write ends as it does when the input has ended, within a second of
// machine time.
struct BlockErrorCase {
  const char* what;
  const char* fault;
  const char* printed;
};
void PrintTo(const BlockErrorCase& c, std::ostream* os) { *os << c.what; }

class BlockErrorWithoutAnOperator : public HostileStart,
                                    public ::testing::WithParamInterface<BlockErrorCase> {
 protected:
  // The write's own time in the run's record (machine time): its erases and
  // its blocks.
  double operation_seconds() const {
    std::ifstream in(path("run.json"));
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex timed(R"x(\{"name":"(erase|write)","seconds":([0-9.]+)\})x");
    double seconds = -1.0;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), timed);
         it != std::sregex_iterator(); ++it)
      seconds = std::max(seconds, 0.0) + std::stod((*it)[2].str());
    return seconds;
  }
};

TEST_P(BlockErrorWithoutAnOperator, DoesNotWaitForAKey) {
  const BlockErrorCase& c = GetParam();
  const std::vector<std::string> args =
      sim({"FIRM.HEX", "-w", "-q", "--sim-start=loader", std::string("--sim-fault=") + c.fault,
           "--report=run.json"});
  const RunResult ended = run(args);
  ASSERT_EQ(ended.exit_code, 1) << ended.out << ended.err;
  const double without_input = operation_seconds();

  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  const pid_t pid = start(args, keys[0]);
  close(keys[0]);
  const RunResult held = finish(pid);  // the pipe's writing end is still open
  close(keys[1]);
  EXPECT_EQ(held.exit_code, 1) << held.out << held.err;
  EXPECT_THAT(held.out, HasSubstr(c.printed));
  EXPECT_THAT(held.out, HasSubstr("Неудачная запись!\n"));
  EXPECT_GT(without_input, 0.0);
  EXPECT_LT(operation_seconds(), without_input + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockErrorWithoutAnOperator,
    ::testing::Values(BlockErrorCase{"wrong_length_answer", "noise=2000", "Block error: 231,"},
                      BlockErrorCase{"board_resets", "reset=2000", "Block error: 254,"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

struct RunCase {
  const char* what;
  std::function<void(const std::filesystem::path& dir)> arrange;
  std::vector<std::string> args;
  std::string keys;
  int exit_code;
  std::vector<std::string> printed;  // on stdout
  std::string reason;                // on stderr, empty for none
  std::string absent;                // nowhere on stdout
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

class HostileRun : public HostileStart, public ::testing::WithParamInterface<RunCase> {};

TEST_P(HostileRun, EndsAsItShould) {
  const RunCase& c = GetParam();
  if (c.arrange) c.arrange(path(""));
  const RunResult r = run(sim(c.args), c.keys);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  for (const std::string& line : c.printed) EXPECT_THAT(r.out, HasSubstr(line));
  if (!c.reason.empty()) {
    EXPECT_THAT(r.err, HasSubstr(c.reason));
  }
  if (!c.absent.empty()) {
    EXPECT_THAT(r.out, Not(HasSubstr(c.absent)));
  }
}

void link_to(const std::filesystem::path& dir, const char* name, const char* target) {
  std::filesystem::create_symlink(target, dir / name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRun,
    ::testing::Values(
        // The board is still in its ROM (the common mistake of giving -w):
        // no key can end the read-back, so it fails after five new starts.
        RunCase{"read_back_no_key_can_come",
                nullptr,
                {"-t", "-w"},
                "",
                1,
                {"ERROR! Addr:0000. (0,fffe)\n", "Неудачное чтение!\n"},
                "",
                "Считано"},
        RunCase{"irq_0_timer",
                nullptr,
                {"FIRM.HEX", "-p2,0", "-w", "--sim-start=loader"},
                "",
                0,
                {"Неверная опция: -p2,0 !\n", "Записано: 2529 байт"},
                "",
                ""},
        RunCase{"irq_1_keyboard",
                nullptr,
                {"FIRM.HEX", "-p2,1", "-w", "--sim-start=loader"},
                "",
                0,
                {"Неверная опция: -p2,1 !\n", "Записано: 2529 байт"},
                "",
                ""},
        RunCase{
            "fifo_input",
            [](const std::filesystem::path& dir) { ::mkfifo((dir / "pipe.bin").c_str(), 0600); },
            {"pipe.bin", "-w", "--sim-start=loader"},
            "",
            1,
            {"Подготовка бинарного файла PIPE.BIN (8000) ... Ошибка открытия\n"},
            "varnix: cannot open PIPE.BIN: a FIFO, not a regular file\n",
            "Запись"},
        RunCase{"dev_zero_as_bin",
                [](const std::filesystem::path& dir) { link_to(dir, "zero.bin", "/dev/zero"); },
                {"zero.bin", "-w", "--sim-start=loader"},
                "",
                1,
                {"Ошибка открытия\n"},
                "varnix: cannot open ZERO.BIN: a device, not a regular file\n",
                "Запись"},
        RunCase{"dev_zero_as_hex",
                [](const std::filesystem::path& dir) { link_to(dir, "zero.hex", "/dev/zero"); },
                {"zero.hex", "-w", "--sim-start=loader"},
                "",
                1,
                {"Ошибка открытия\n"},
                "varnix: cannot open ZERO.HEX: a device, not a regular file\n",
                "Запись"},
        RunCase{"sparse_2_gib_bin",
                [](const std::filesystem::path& dir) {
                  std::ofstream((dir / "big.bin"));
                  std::filesystem::resize_file((dir / "big.bin"), std::uintmax_t{1} << 31);
                },
                {"big.bin", "-w", "--sim-start=loader"},
                "",
                1,
                {"Подготовка бинарного файла BIG.BIN (8000) ... слишком большой файл\n"},
                "varnix: BIG.BIN is 2147483648 bytes long",
                "закончена"},
        RunCase{"loader_is_a_fifo",
                [](const std::filesystem::path& dir) { ::mkfifo((dir / "ldr.bin").c_str(), 0600); },
                {"FIRM.HEX", "-sldr.bin"},
                "\n",
                1,
                {"Файл загрузчика ldr.bin не найден!\n"},
                "",
                "Please RESET"},
        // A dump that nobody reads is found before the board is written.
        RunCase{
            "dump_that_nobody_reads",
            [](const std::filesystem::path& dir) { ::mkfifo((dir / "FIRM.dmp").c_str(), 0600); },
            {"FIRM.HEX", "-d", "-w", "--sim-start=loader"},
            "",
            2,
            {},
            "varnix: cannot open the dump file FIRM.dmp: no process has the FIFO open for "
            "reading\n",
            "Запись"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace varnix::e2e
