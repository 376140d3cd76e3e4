// Every way a run can fail, each with its exit code, its words and its beeps.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "tests/support/e2e_fixture.h"
#include "tests/support/test_host.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Failure : public E2eTest {
 protected:
  // A file that exists but cannot be opened for reading: without read
  // permission for a user; for root, whom file modes do not stop, a
  // write-only kernel attribute. Empty when there is none.
  std::string unreadable_file() const {
    if (geteuid() != 0) {
      write("NOREAD.BIN", {1, 2, 3});
      std::filesystem::permissions(path("NOREAD.BIN"), std::filesystem::perms::owner_write);
      return "NOREAD.BIN";
    }
    for (const char* candidate : {"/sys/bus/cpu/uevent", "/sys/bus/platform/uevent"}) {
      const int fd = open(candidate, O_RDONLY);
      if (fd >= 0) close(fd);
      // Relative: a leading "/" would make it an option.
      if (fd < 0 && errno == EACCES) return std::filesystem::relative(candidate, path("")).string();
    }
    return "";
  }
};

TEST_F(Failure, EveryRowOfTheRunsFailureTableEndsWithOneAndFailureBeeps) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* keys;
    const char* printed;  // the words of the failure
    const char* absent;   // a later step that must not have happened
  };
  const std::string unreadable = unreadable_file();
  const Case cases[] = {
      // No such speed: the port is refused before any input file is read.
      {"link_open fails",
       {"FIRM.HEX", "-r1234"},
       "\n",
       "Установка COM2 (1234) ... неудалась(-1)\n",
       "Подготовка"},
      {"input file fails to load",
       {"FIRM.HEX", unreadable},
       "\n",
       " ... Ошибка открытия\n",
       "Please RESET"},
      {"ESC at the reset box", {"FIRM.HEX"}, "\x1b", "Please RESET", "Поиск bootstrap"},
      {"the input ends at the reset box", {"FIRM.HEX"}, "", "Please RESET", "Поиск bootstrap"},
      {"no ROM loader answers",
       {"FIRM.HEX", "--sim-fault=silent"},
       "\n",
       "Поиск bootstrap loader ... неудачно\n",
       "Загрузка программы"},
      {"loader upload refused",
       {"FIRM.HEX", "--sim-fault=frame-fe"},
       "\n",
       "ERROR!\n",
       "Запись ... ["},
      {"erase fails",
       {"FIRM.HEX", "--sim-fault=erase-fails"},
       "\n",
       "Неудачная запись!\n",
       "Записано"},
      {"block never summed right",
       {"FIRM.HEX", "--sim-fault=wrong-sum-always=2"},
       "\n",
       "Неудачная запись!\n",
       "Записано"},
  };
  // A read-back file that cannot be made once the read begins is no longer
  // reachable from outside (the check before the run opens every FIFO); the
  // in-process run tests reach it through the memory limit.
  for (const Case& c : cases) {
    if (c.args.back().empty()) {
      // The in-process run tests reach this row through the memory limit.
      std::cout << "[ SKIPPED  ] " << c.what << ": no unreadable file on this host\n";
      continue;
    }
    std::filesystem::remove(path(board_file));
    const RunResult r = run_sim(c.args, c.keys);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.printed)) << c.what;
    EXPECT_THAT(r.out, Not(HasSubstr(c.absent))) << c.what;
    EXPECT_TRUE(same_sound(sounds(), failure_signal())) << c.what;
    const Image flash = board_flash();
    EXPECT_NE(flash, hex_image("FIRM.HEX")) << c.what;
  }
}

TEST_F(Failure, EndsBeforeTheHookAreSilent) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* printed;
  };
  const Case cases[] = {
      {"no argument at all", {}, "Командная строка: VARNIX FILENAME.hex OPTIONS\n"},
      {"-h", {"FIRM.HEX", "-h"}, "Загрузчик bootstrap KVX v1.05 (rev A)\n"},
      {"missing input file", {"MISSING.HEX"}, "Файл MISSING.HEX не найден!\n"},
      {"missing loader file", {"-snone.bin", "FIRM.HEX"}, "Файл загрузчика none.bin не найден!\n"},
      {"no input file", {"-d"}, "ОШИБКА! Не указан файл загрузки.\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_sim(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.printed)) << c.what;
    EXPECT_THAT(r.out, Not(HasSubstr("Установка COM"))) << c.what;
    EXPECT_TRUE(same_sound(sounds(), {})) << c.what;
  }
}

TEST_F(Failure, NoInputFileMessageFollowsTheBannerAndRule) {
  const RunResult r = run_sim({"-d"});
  EXPECT_EQ(r.out,
            "\n  Загрузчик bootstrap KVX v1.05 (B)\n"
            "───────────────────────────────────────────────────────────\n"
            "ОШИБКА! Не указан файл загрузки.\n");
}

// Nothing to load is the first thing a run ends on: the loader file it would
// upload is not asked for, and the invalid option before it is still said.
TEST_F(Failure, NothingToLoadEndsOnThatEvenWithoutALoaderFile) {
  std::filesystem::remove(path("qorvinp.bin"));
  const RunResult r = run_sim({"-x"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Неверная опция: -x !\n"
            "\n  Загрузчик bootstrap KVX v1.05 (B)\n"
            "───────────────────────────────────────────────────────────\n"
            "ОШИБКА! Не указан файл загрузки.\n");
  EXPECT_EQ(r.err, "varnix: -x is no option of VARNIX; it was ignored\n");
  EXPECT_TRUE(same_sound(sounds(), {}));
}

TEST_F(Failure, AMissingInputFileSaysWhyOnStderrAlsoWithoutMessages) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"NOFILE.HEX"}, std::vector<std::string>{"-m", "NOFILE.HEX"}}) {
    const RunResult r = run_sim(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, args.size() == 1 ? "Файл NOFILE.HEX не найден!\n" : "");
    EXPECT_EQ(r.err, "varnix: cannot open NOFILE.HEX: No such file or directory\n");
  }
  std::filesystem::create_directory(path("DIR.HEX"));
  const RunResult dir = run_sim({"DIR.HEX"});
  EXPECT_EQ(dir.exit_code, 1);
  EXPECT_EQ(dir.err, "varnix: cannot open DIR.HEX: a directory, not a file\n");
}

TEST_F(Failure, HostOptionWithABadValueEndsWithTwoBeforeAnythingOpens) {
  for (const char* option :
       {"--sim-start=ram", "--clock=fast", "--sim-fault=gremlins", "--com2="}) {
    const RunResult r = run({"FIRM.HEX", "--com2=sim", "--sim-flash=board.bin", option});
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_TRUE(r.err.ends_with("\n")) << option;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(exists(board_file)) << option;
  }
}

TEST_F(Failure, UnknownDoubleDashOptionEndsWithTwoBeforeAnythingOpens) {
  const RunResult r = run_sim({"FIRM.HEX", "--frobnicate", "-q"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "varnix: unknown host option --frobnicate; 'varnix --help' lists them\n");
  EXPECT_FALSE(exists(board_file));
}

TEST_F(Failure, UnopenableDeviceEndsTheRunBeforeThePortIsSetUp) {
  const RunResult r = run({"FIRM.HEX", "-q", "--com2=/nonexistent/ttyUSB9"}, "\n");
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_THAT(r.err, HasSubstr("COM2 cannot be used: cannot open /nonexistent/ttyUSB9"));
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Установка COM")));
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
}

TEST_F(Failure, APortWithoutADeviceIsNamedWithTheWayToGiveOne) {
  // Once a --comN is given the other ports are absent: COM1 here.
  const RunResult r = run_sim({"FIRM.HEX", "-q", "-p1"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_THAT(r.err, HasSubstr("COM1 has no serial device on this host; COM2 leads to the "
                               "simulated board: add -p2 to run on it; or name one with --com1="));
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "said once: " << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Установка COM")));
  EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
  EXPECT_TRUE(same_sound(sounds(), {}));
}

}  // namespace
}  // namespace varnix::e2e
