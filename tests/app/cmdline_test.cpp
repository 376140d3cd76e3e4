#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/support/temp_directory.h"
#include "varnix/app/cmdline.h"
#include "varnix/settings/run_notes.h"
#include "varnix/settings/settings.h"

namespace varnix {

// googletest finds PrintTo by argument-dependent lookup, which searches the namespace of the
// argument's type. The overloads for the program's own records therefore stand in varnix itself;
// inside the unnamed namespace below they would not be found, and a failed comparison would fall
// back to a generic printout.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{port " << s.port_index << " dump " << s.dump_after_write << " one_wire " << s.one_wire
      << " full_erase " << s.full_erase << " verbose " << s.verbose << " no_bootstrap "
      << s.no_bootstrap << " delay " << s.block_delay_ms << " read " << s.read_mode << " offs "
      << s.loader_offset << " start " << s.loader_start << " baud " << s.baud << " file_addr "
      << s.default_file_address << " loader '" << s.loader_file << "' page " << s.page_select << "/"
      << s.page_number << "}";
}
void PrintTo(const RunValues& r, std::ostream* os) {
  *os << "{irq " << r.irq << " quiet " << r.quiet << "}";
}
// The address is printed in hexadecimal, the form in which the command line takes it.
void PrintTo(const InputFile& f, std::ostream* os) {
  *os << "{" << f.name << " " << std::hex << f.address << "}";
}

// The kind is an enumeration without a printed name, so its number is shown. The quotes make an
// empty argument or text visible.
void PrintTo(const RunNote& n, std::ostream* os) {
  *os << "{kind " << static_cast<int>(n.kind) << " '" << n.argument << "' '" << n.text << "' value "
      << n.value << "}";
}

namespace {

// The arguments as typed, for a case's printout.
std::string joined(const std::vector<std::string>& args) {
  // The separator is chosen before the append, while text still holds what came before, so the
  // first argument gets no blank in front.
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// googletest takes only letters, digits and underscores in the name of a parameterised test, and
// names must differ within a suite. Other characters become underscores here: "5 -Y10 " turns into
// "5__Y10_". That can make two names equal, which is why the callers put the case's index in
// front.
std::string test_name(const std::string& what) {
  std::string name = what;
  // The cast to unsigned char is needed because isalnum is undefined for a negative value, which a
  // plain char can hold.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// A virtual PC over a directory that holds the files the command lines name.
class CommandLine : public ::testing::Test {
 protected:
  // The machine is bound before the body runs, and the records are reset before a test can parse.
  // The files hold a single byte because the parser's cases depend on their presence, not on their
  // content. They are created in lower case, though one case asks for LDR.BIN and expects it to be
  // found.
  CommandLine() : dir_(make_dir()), machine_(config(dir_)), binding_(machine_) {
    common_records_reset();
    for (const char* name : {"prog.bin", "a.hex", "ldr.bin", "+tbl.d16"})
      std::ofstream(dir_ / name) << "x";
  }
  // The body runs before the members are destroyed, so the directory goes while the machine still
  // exists. The error_code overload keeps a failed removal from throwing out of the destructor,
  // which would end the whole test program.
  ~CommandLine() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The exit code when parsing ended the process.
  std::optional<int> parse(const std::vector<std::string>& args) {
    // The program name takes index 0, as in a real argv. The pointers refer to the strings in
    // args, which outlive the call.
    std::vector<const char*> argv{"varnix"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    try {
      parse_command_line(static_cast<int>(argv.size()), argv.data(), run_);
    } catch (const platform::ProcessExit& exit) {
      return exit.code;
    }
    // An empty result means that the parser came back by itself; it is distinct from an exit with
    // code 0.
    return std::nullopt;
  }

  std::string screen() const { return machine_.screen_text(); }
  const std::filesystem::path& dir() const { return dir_; }

  // Starts from its defaults in each test, since googletest builds a new fixture object per test.
  RunValues run_;

 private:
  static std::filesystem::path make_dir() {
    return varnix::testing::make_temp_directory("varnix-cmdline");
  }
  // The screen is wide and high enough that the texts expected here neither wrap nor scroll, so
  // screen() can be compared with them line for line.
  static platform::MachineConfig config(const std::filesystem::path& dir) {
    return {.screen_columns = 132, .screen_rows = 50, .directory = dir};
  }

  // The order of these three members matters: machine_ is configured with the path in dir_, and
  // binding_ refers to machine_. Destruction runs the other way, so the binding is released before
  // the machine it points to.
  std::filesystem::path dir_;
  platform::Machine machine_;
  platform::MachineBinding binding_;
};

// The expectation is written as a change to default records instead of as a full record, so a case
// names just the fields its options set. An empty change says that the options leave everything as
// it was.
struct OptionCase {
  std::vector<std::string> args;
  std::function<void(Settings&, RunValues&)> change;  // from the defaults
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << joined(c.args); }

class Options : public CommandLine, public ::testing::WithParamInterface<OptionCase> {};

// Each case compares the whole records, so an option that also touches a
// field it should leave alone shows up too.
TEST_P(Options, SetExactlyTheirFields) {
  // Both records start from their defaults, which is also what the fixture's reset must have given
  // the global settings. The empty file list and screen show that no argument was taken for a file
  // name and no message was printed.
  Settings expected;
  RunValues expected_run;
  GetParam().change(expected, expected_run);

  EXPECT_EQ(parse(GetParam().args), std::nullopt);
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(run_, expected_run);
  EXPECT_TRUE(input_files.entries.empty());
  EXPECT_EQ(screen(), "");
}

using S = Settings;
using R = RunValues;

INSTANTIATE_TEST_SUITE_P(
    Letters, Options,
    ::testing::Values(
        OptionCase{{"-M"}, [](S& s, R&) { s.verbose = 0; }},
        OptionCase{{"/m"}, [](S& s, R&) { s.verbose = 0; }},
        OptionCase{
            {"-a", "/D", "-T", "/w"},
            [](S& s, R&) { s.full_erase = s.dump_after_write = s.read_mode = s.no_bootstrap = 1; }},
        OptionCase{{"-debug"}, [](S& s, R&) { s.dump_after_write = 1; }},
        OptionCase{{"-Q"}, [](S&, R& r) { r.quiet = 1; }},
        // -y: at least 1, then the low 16 bits
        OptionCase{{"-Y10"}, [](S& s, R&) { s.block_delay_ms = 10; }},
        OptionCase{{"-y10", "-y0", "-y", "-yx"}, [](S& s, R&) { s.block_delay_ms = 10; }},
        OptionCase{{"-y65536"}, [](S& s, R&) { s.block_delay_ms = 0; }},
        OptionCase{{"-y70000"}, [](S& s, R&) { s.block_delay_ms = 4464; }},
        // -r: 1 to 57599 only
        OptionCase{{"-r9600", "-r57600"}, [](S& s, R&) { s.baud = 9600; }},
        OptionCase{{"-r115200", "-r0", "-r"}, [](S&, R&) {}},
        OptionCase{{"-R1"}, [](S& s, R&) { s.baud = 1; }},
        OptionCase{{"-r57599baud"}, [](S& s, R&) { s.baud = 57599; }},
        // -o: hexadecimal, 16 bits, no 0x prefix
        OptionCase{{"-o100"}, [](S& s, R&) { s.loader_start = 0x0100; }},
        OptionCase{{"-of400"}, [](S& s, R&) { s.loader_start = 0xF400; }},
        OptionCase{{"-O1fa0z9"}, [](S& s, R&) { s.loader_start = 0x1FA0; }},
        OptionCase{{"-o12345"}, [](S& s, R&) { s.loader_start = 0x2345; }},
        OptionCase{{"-o0x100"}, [](S& s, R&) { s.loader_start = 0; }},
        OptionCase{{"-o"}, [](S& s, R&) { s.loader_start = 0; }},
        // -p: port digit or a, then ",I" with one digit
        OptionCase{{"-p2,5"}, [](S& s, R& r) { s.port_index = 1, r.irq = 5; }},
        OptionCase{{"-P4"}, [](S& s, R&) { s.port_index = 3; }},
        OptionCase{{"-pa,5"}, [](S& s, R&) { s.port_index = -1; }},
        OptionCase{{"-PA"}, [](S& s, R&) { s.port_index = -1; }},
        OptionCase{{"-p1", "-p7,3"}, [](S& s, R& r) { s.port_index = 0, r.irq = 3; }},
        OptionCase{{"-p3,75"}, [](S& s, R& r) { s.port_index = 2, r.irq = 7; }},
        OptionCase{{"-p0", "-p", "-p1,", "-p2x5"}, [](S& s, R&) { s.port_index = 1; }},
        // -l: only 0 and 1 count
        OptionCase{{"-l0"}, [](S& s, R&) { s.one_wire = 0; }},
        OptionCase{{"-L0", "-l2", "-l"}, [](S& s, R&) { s.one_wire = 0; }},
        OptionCase{{"-l0", "-l1"}, [](S&, R&) {}},
        // -g: the character after the letter minus '0', untested
        OptionCase{{"-g3"}, [](S& s, R&) { s.page_select = 1, s.page_number = 3; }},
        OptionCase{{"-G9"}, [](S& s, R&) { s.page_select = 1, s.page_number = 9; }},
        // -s: name as typed, ",offs" hexadecimal
        OptionCase{{"-sldr.bin,80"},
                   [](S& s, R&) { s.loader_file = "ldr.bin", s.loader_offset = 0x80; }},
        OptionCase{{"-sldr.bin,80", "-SLDR.BIN"},
                   [](S& s, R&) { s.loader_file = "LDR.BIN", s.loader_offset = 0x80; }},
        OptionCase{{"-sldr.bin,"}, [](S& s, R&) { s.loader_file = "ldr.bin"; }},
        // a later option overrides an earlier one
        OptionCase{{"-r9600", "-r19200", "-o1", "-o2"},
                   [](S& s, R&) { s.baud = 19200, s.loader_start = 2; }}),
    [](const auto& param_info) {
      // The name carries the whole argument list behind the index, so a filter or a failure report
      // shows which options were typed.
      std::string name;
      for (const auto& arg : param_info.param.args) name += arg + " ";
      return test_name(std::to_string(param_info.index) + " " + name);
    });

// The listed files are in command-line order, with the address as a number after parsing.
struct FileCase {
  std::vector<std::string> args;
  std::vector<InputFile> listed;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << joined(c.args); }

class InputFiles : public CommandLine, public ::testing::WithParamInterface<FileCase> {};

// The case of the typed name is lost in the list. An address that differs only in the case of its
// digits must give the same entry.
TEST_P(InputFiles, AreListedUpperCasedWithTheirAddresses) {
  EXPECT_EQ(parse(GetParam().args), std::nullopt);
  EXPECT_EQ(input_files.entries, GetParam().listed);
  EXPECT_EQ(screen(), "");
}

// Without a comma the address is the default 8000h, but a comma without digits gives 0. Reading
// stops at the first character that is not hexadecimal, so 0x100 gives 0 as well. Longer numbers
// keep their low 16 bits: 1C000 becomes C000. The last case shows that options may stand between
// files and that a file named twice is listed twice.
INSTANTIATE_TEST_SUITE_P(
    Names, InputFiles,
    ::testing::Values(FileCase{{"prog.bin"}, {{"PROG.BIN", 0x8000}}},
                      FileCase{{"prog.bin,c000"}, {{"PROG.BIN", 0xC000}}},
                      FileCase{{"prog.bin,C000"}, {{"PROG.BIN", 0xC000}}},
                      FileCase{{"prog.bin,0C000"}, {{"PROG.BIN", 0xC000}}},
                      FileCase{{"prog.bin,1C000"}, {{"PROG.BIN", 0xC000}}},
                      FileCase{{"prog.bin,"}, {{"PROG.BIN", 0x0000}}},
                      FileCase{{"prog.bin,0x100"}, {{"PROG.BIN", 0x0000}}},
                      FileCase{{"+tbl.d16,8000"}, {{"+TBL.D16", 0x8000}}},
                      FileCase{{"a.hex", "-m", "prog.bin,10", "a.hex"},
                               {{"A.HEX", 0x8000}, {"PROG.BIN", 0x0010}, {"A.HEX", 0x8000}}}),
    [](const auto& param_info) {
      return test_name(std::to_string(param_info.index) + " " + param_info.param.args[0]);
    });

// "/" begins an option as in DOS; on a host whose paths begin with "/", a
// path of the host's is an input file. Each case is taken on both kinds of
// host, with these files there.
struct SlashCase {
  std::string arg;
  bool option_on_slash_host;
  bool option_on_dos_host;
};
void PrintTo(const SlashCase& c, std::ostream* os) { *os << c.arg; }

class SlashArguments : public ::testing::TestWithParam<SlashCase> {};

TEST_P(SlashArguments, AreOptionsUnlessTheyAreAPathOfTheHost) {
  const auto exists = [](std::string_view name) {
    return name == "/FIRM.HEX" || name == "/srv/fw/FIRM.HEX" || name == "../ldr/qorvinp.bin" ||
           name == "qorvinp.bin";
  };
  EXPECT_EQ(argument_is_option(GetParam().arg, true, exists), GetParam().option_on_slash_host);
  EXPECT_EQ(argument_is_option(GetParam().arg, false, exists), GetParam().option_on_dos_host);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SlashArguments,
    ::testing::Values(
        // DOS-style options keep their meaning everywhere
        SlashCase{"/t", true, true}, SlashCase{"/d", true, true}, SlashCase{"/p2", true, true},
        SlashCase{"/p2,5", true, true}, SlashCase{"/sqorvinp.bin,80", true, true},
        SlashCase{"/s:qorvinp.bin", true, true}, SlashCase{"/M", true, true},
        SlashCase{"/", true, true}, SlashCase{"-t", true, true},
        SlashCase{"-s../ldr/qorvinp.bin", true, true},
        // the loader option with a path that leads to its file
        SlashCase{"/s../ldr/qorvinp.bin", true, true},
        SlashCase{"/s../ldr/qorvinp.bin,100", true, true},
        // a path of the host's: a second "/", or an existing file
        SlashCase{"/srv/fw/FIRM.HEX", false, true}, SlashCase{"/srv/fw/FIRM.HEX,C000", false, true},
        SlashCase{"/nonexistent/dir/FIRM.HEX", false, true},
        SlashCase{"/tmp/prog.bin,8000", false, true}, SlashCase{"/FIRM.HEX", false, true},
        SlashCase{"/FIRM.HEX,100", false, true}, SlashCase{"/s../nowhere/qorvinp.bin", false, true},
        // an option's value with a "/" after its comma is no path
        SlashCase{"/FIRM.BIN", true, true}, SlashCase{"/t,a/b", true, true},
        // names that begin otherwise are files
        SlashCase{"FIRM.HEX", false, false}, SlashCase{"fw/FIRM.HEX", false, false},
        SlashCase{"", false, false}),
    [](const auto& param_info) {
      return test_name(std::to_string(param_info.index) + " " + param_info.param.arg);
    });

// The fixture's directory by its absolute path, as the host spells it.
TEST_F(CommandLine, AnAbsolutePathOfTheHostIsAnInputFile) {
  if (!platform::host_paths_begin_with_slash())
    GTEST_SKIP() << "this host's paths begin with a drive";
  const std::string path = (dir() / "prog.bin").generic_string();
  EXPECT_EQ(parse({path + ",c000", "/q"}), std::nullopt);
  std::string listed = path;
  for (char& ch : listed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(input_files.entries, (std::vector<InputFile>{{listed, 0xC000}}));
  EXPECT_EQ(run_.quiet, 1);
  EXPECT_EQ(settings.read_mode, 0);
  EXPECT_EQ(screen(), "");
}

TEST_F(CommandLine, AnAbsolutePathThatIsNotThereIsAFileNotFound) {
  if (!platform::host_paths_begin_with_slash())
    GTEST_SKIP() << "this host's paths begin with a drive";
  EXPECT_EQ(parse({"/nonexistent/dir/FIRM.HEX"}), 1);
  EXPECT_EQ(screen(), "Файл /nonexistent/dir/FIRM.HEX не найден!");
  EXPECT_EQ(settings.read_mode, 0);
}

// Covers both kinds of trouble: a missing file, which ends the process, and an invalid option,
// which is reported and passed over.
struct StopCase {
  std::vector<std::string> args;
  std::optional<int> exit;  // nullopt: parsing goes on to the end
  std::string screen;
  std::size_t listed;  // input files taken before the end
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << joined(c.args); }

class Stops : public CommandLine, public ::testing::WithParamInterface<StopCase> {};

// The number of listed files shows how far parsing came before it stopped.
TEST_P(Stops, ReportAndEndInCommandLineOrder) {
  EXPECT_EQ(parse(GetParam().args), GetParam().exit);
  EXPECT_EQ(screen(), GetParam().screen);
  EXPECT_EQ(input_files.entries.size(), GetParam().listed);
}

// The -m option silences messages from its own position onward: "-x -m -z" reports -x but not -z.
// It hides the text, not the failure, so a missing file after it still exits with 1. Messages show
// a name as typed, unlike the upper-cased list. In the third case prog.bin is already listed when
// Missing.Bin ends the parse, and a.hex is not reached, hence one entry. An -s without a name is
// reported with nothing between the two blanks.
INSTANTIATE_TEST_SUITE_P(
    Errors, Stops,
    ::testing::Values(
        StopCase{{"missing.hex", "-m"}, 1, "Файл missing.hex не найден!", 0},
        StopCase{{"-m", "missing.hex"}, 1, "", 0},
        StopCase{{"prog.bin", "Missing.Bin,100", "a.hex"}, 1, "Файл Missing.Bin не найден!", 1},
        StopCase{{"-snone.bin,100", "prog.bin"}, 1, "Файл загрузчика none.bin не найден!", 0},
        StopCase{{"-s"}, 1, "Файл загрузчика  не найден!", 0},
        StopCase{{"-s,100"}, 1, "Файл загрузчика  не найден!", 0},
        StopCase{{"-x", "prog.bin"}, std::nullopt, "Неверная опция: -x !", 1},
        StopCase{
            {"-5", "/z", "-", "/"},
            std::nullopt,
            "Неверная опция: -5 !\nНеверная опция: /z !\nНеверная опция: - !\nНеверная опция: / !",
            0},
        StopCase{{"-m", "-x"}, std::nullopt, "", 0},
        StopCase{{"-x", "-m", "-z"}, std::nullopt, "Неверная опция: -x !", 0}),
    [](const auto& param_info) {
      // Two cases begin with -m and two with -x, so the first argument alone would not give
      // distinct names.
      return test_name(std::to_string(param_info.index) + " " + param_info.param.args[0]);
    });

// The timer's, the keyboard's and the cascade's lines are the PC's own: the
// port is taken, its line is not.
struct PcLineCase {
  // The index is the one expected after parsing. It follows the port digit when that is valid and
  // is the default 1 when it is not.
  const char* arg;
  std::int16_t port_index;
};
void PrintTo(const PcLineCase& c, std::ostream* os) { *os << c.arg; }

class PcInterruptLines : public CommandLine, public ::testing::WithParamInterface<PcLineCase> {};

// An irq of -1 means that the command line chose no line. The message quotes the whole argument
// although its port part may have been accepted.
TEST_P(PcInterruptLines, AreRefusedAsAnInvalidOptionAndThePortKeepsItsOwnLine) {
  EXPECT_EQ(parse({GetParam().arg}), std::nullopt);
  EXPECT_EQ(settings.port_index, GetParam().port_index);
  EXPECT_EQ(run_.irq, -1);
  EXPECT_EQ(screen(), std::string("Неверная опция: ") + GetParam().arg + " !");
}

INSTANTIATE_TEST_SUITE_P(Irq, PcInterruptLines,
                         ::testing::Values(PcLineCase{"-p2,0", 1}, PcLineCase{"-p1,1", 0},
                                           PcLineCase{"-p4,2", 3}, PcLineCase{"-p3,10", 2},
                                           PcLineCase{"-p7,0", 1}),
                         [](const auto& param_info) {
                           return test_name(std::to_string(param_info.index) + " " +
                                            param_info.param.arg);
                         });

TEST_F(CommandLine, AnInterruptLineAboveTheCascadeIsTaken) {
  EXPECT_EQ(parse({"-p2,3"}), std::nullopt);
  EXPECT_EQ(run_.irq, 3);
  EXPECT_EQ(screen(), "");
}

// The usage text with the tabs of its example line as the screen shows them.
std::string usage_screen(const std::string& defaults, const std::string& loader,
                         const std::string& start) {
  // The three values are put in just as the screen shows them, with the trailing h, and loader
  // holds both the file name and its offset. The example line starts with 16 blanks, which is two
  // tab stops of eight columns.
  return "Загрузчик bootstrap KVX v1.05 (rev A)\n"
         "Командная строка: VARNIX FILENAME.hex OPTIONS\n"
         "OPTIONS:\n"
         "  [file]<,addr> загрузка доп. файла с адреса addr(hex) (" +
         defaults +
         " по умолч.)\n"
         "                напр: +tbl.d16,8000 - загрузка файла tbl.d16 с адреса 8000h\n"
         " -p[1..4|a]<,I> выбор порта RS232 (по умолчанию - COM2), I - IRQ порта\n"
         " -r[baud] - baud rate для RS232 (по умолчанию 57600)\n"
         " -l[0|1] установить однопроводный(1-по умолч.) или двупродный(0) режим RS232\n"
         " -s[file]<,offs> выбор файла загрузки, offs(hex) - смещение кода в файле\n"
         "   (по умолч. " +
         loader +
         ")\n"
         " -o[addr] адрес запуска программы загрузки (по умолч. " +
         start +
         ")\n"
         " -y[delay] задержка между посылками блоков (по умолч. 6 ms, для DOS нужно 10)\n"
         " -d создание дампа памяти после загрузки (FILENAME.DMP)\n"
         " -a полное стирание FLASH (по умолч. стирание по секторам)\n"
         " -q отключение звукового сигнала\n"
         " -w загрузка без bootstrap\n"
         " -t чтение памяти в файл\n"
         " -h вывод справки";
}

// Printed without a parse before it, so the values shown are those that the reset left in the
// settings.
TEST_F(CommandLine, UsageTextIsTheSeventeenLinesWithTheDefaults) {
  print_usage();
  EXPECT_EQ(screen(), usage_screen("8000h", "qorvinp.bin,0000h", "F400h"));
}

// The usage text appears in spite of the earlier -m, with -o1a padded to four digits as 001Ah. The
// exit code is 1, as for an error. The screen holds nothing about missing.bin or -x, which proves
// that neither was looked at.
TEST_F(CommandLine, HelpShowsTheValuesOfEarlierOptionsAndStopsThere) {
  EXPECT_EQ(parse({"-m", "-sldr.bin,80", "-o1a", "-h", "missing.bin", "-x"}), 1);
  EXPECT_EQ(screen(), usage_screen("8000h", "ldr.bin,0080h", "001Ah"));
  EXPECT_TRUE(input_files.entries.empty());
}

// ------------------------------------------------ what the reader notes

struct NoteCase {
  // Used unchanged as the googletest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  std::vector<std::string> args;
  std::vector<RunNote> notes;  // in the order of the arguments
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class Noted : public CommandLine, public ::testing::WithParamInterface<NoteCase> {};

// The reader takes the arguments as it always did; the notes say what of
// them it dropped or did not read.
TEST_P(Noted, IsWhatTheReaderDroppedOrLeftUnread) {
  // The exit code is left out of the comparison because this suite is about the notes. The notes
  // on input must stay empty, since parsing alone reads no input file.
  parse(GetParam().args);
  EXPECT_EQ(run_notes.command_line, GetParam().notes);
  EXPECT_TRUE(run_notes.input.empty());
}

// Builds an expected note. The fourth and sixth members are 0 in each note expected from the
// command line, so the helper fixes them and leaves the text and value optional.
RunNote cl(NoteKind kind, std::string arg, std::string text = {}, std::uint32_t value = 0) {
  return {kind, std::move(arg), std::move(text), 0, value, 0};
}

using K = NoteKind;

INSTANTIATE_TEST_SUITE_P(
    Arguments, Noted,
    ::testing::Values(
        NoteCase{"invalid_letter", {"-v"}, {cl(K::InvalidOption, "-v")}},
        NoteCase{"invalid_twice",
                 {"-v", "-v"},
                 {cl(K::InvalidOption, "-v"), cl(K::InvalidOption, "-v")}},
        NoteCase{"lone_dash_and_digit",
                 {"-", "-5"},
                 {cl(K::InvalidOption, "-"), cl(K::InvalidOption, "-5")}},
        NoteCase{"port_out_of_range", {"-p5"}, {cl(K::DroppedValue, "-p5", "5")}},
        NoteCase{"port_missing", {"-p"}, {cl(K::DroppedValue, "-p", "")}},
        NoteCase{"irq_not_a_digit", {"-p2,x"}, {cl(K::DroppedValue, "-p2,x", ",x")}},
        NoteCase{"irq_of_the_pc", {"-p2,1"}, {cl(K::DroppedValue, "-p2,1", ",1")}},
        NoteCase{"irq_second_digit", {"-p3,45"}, {cl(K::IgnoredText, "-p3,45", "5")}},
        NoteCase{"irq_after_a", {"-pa,5"}, {cl(K::IgnoredText, "-pa,5", ",5")}},
        NoteCase{"port_and_irq_both_bad",
                 {"-p7,1"},
                 {cl(K::DroppedValue, "-p7,1", "7"), cl(K::DroppedValue, "-p7,1", ",1")}},
        NoteCase{"speed_too_high", {"-r115200"}, {cl(K::DroppedValue, "-r115200", "115200")}},
        NoteCase{"speed_57600", {"-r57600"}, {cl(K::DroppedValue, "-r57600", "57600")}},
        NoteCase{"speed_missing", {"-r"}, {cl(K::DroppedValue, "-r", "")}},
        NoteCase{"speed_with_text", {"-r9600x"}, {cl(K::IgnoredText, "-r9600x", "x")}},
        NoteCase{"speed_beyond_32_bits",
                 {"-r4294977296"},
                 {cl(K::TruncatedValue, "-r4294977296", "4294977296", 10000),
                  cl(K::UnsetSpeed, "-r4294977296", "4294977296", 10000)}},
        NoteCase{"speed_the_port_has_not", {"-r9601"}, {cl(K::UnsetSpeed, "-r9601", "9601", 9601)}},
        NoteCase{"speed_of_the_table", {"-r9600"}, {}},
        NoteCase{"page_without_a_digit", {"-g"}, {cl(K::NoDigit, "-g", "", 0xFFD0)}},
        NoteCase{"page_of_a_letter", {"-gx"}, {cl(K::NoDigit, "-gx", "x", 72)}},
        NoteCase{"page_digit", {"-g3"}, {}},
        NoteCase{"loader_start_missing", {"-o"}, {cl(K::EmptyValue, "-o", "")}},
        NoteCase{"loader_start_not_hex",
                 {"-ox"},
                 {cl(K::EmptyValue, "-ox", ""), cl(K::IgnoredText, "-ox", "x")}},
        NoteCase{"delay_zero", {"-y0"}, {cl(K::DroppedValue, "-y0", "0")}},
        NoteCase{"delay_16_bits", {"-y65536"}, {cl(K::TruncatedValue, "-y65536", "65536", 0)}},
        NoteCase{"delay_low_bits", {"-y70000"}, {cl(K::TruncatedValue, "-y70000", "70000", 4464)}},
        NoteCase{"wire_mode",
                 {"-l2", "-l"},
                 {cl(K::DroppedValue, "-l2", "2"), cl(K::DroppedValue, "-l", "")}},
        NoteCase{"flag_with_text", {"-debug"}, {cl(K::IgnoredText, "-debug", "ebug")}},
        NoteCase{"hex_prefix", {"-o0x100"}, {cl(K::IgnoredText, "-o0x100", "x100")}},
        NoteCase{
            "hex_five_digits", {"-o1F400"}, {cl(K::TruncatedValue, "-o1F400", "1F400", 0xF400)}},
        NoteCase{"file_address",
                 {"prog.bin,1C000"},
                 {cl(K::TruncatedValue, "prog.bin,1C000", "1C000", 0xC000)}},
        NoteCase{
            "loader_offset", {"-sldr.bin,0x80"}, {cl(K::IgnoredText, "-sldr.bin,0x80", "x80")}},
        NoteCase{"page_two_digits", {"-g12"}, {cl(K::IgnoredText, "-g12", "2")}},
        // What the reader takes whole is no note.
        NoteCase{"taken_whole",
                 {"-p2,5", "-pa", "-r9600", "-y10", "-l0", "-oF400", "-o0F400", "prog.bin,0C000",
                  "-sldr.bin,80", "-g3", "-a", "-d", "-m", "-q", "-t", "-w"},
                 {}}),
    [](const ::testing::TestParamInfo<NoteCase>& param_info) { return param_info.param.name; });

// The two leading blanks are part of the expected text, so a change to the banner's indentation
// fails here too.
TEST_F(CommandLine, SecondBannerBeginsWithTwoBlanks) {
  print_second_banner();
  EXPECT_EQ(screen(), "  Загрузчик bootstrap KVX v1.05 (B)");
}

}  // namespace
}  // namespace varnix
