// Comparing the board with the image, writing only what differs, and reading
// a range of the memory into a file of its format or the standard output.

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/e2e_fixture.h"
#include "tests/support/wire_trace_events.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Both run_loader, which passes this name in --trace, and commands(), which reads the file back,
// depend on it, so commands() tells only of a traced run.
constexpr const char* trace_file = "wire.txt";

// One command of the loader as the host sent it.
struct Command {
  // Address and length are 0 where a command has none: a sector erase keeps length 0, and a whole
  // erase keeps both at 0, so expected lists have to spell them that way.
  char kind;  // 'R' read, 'W' write, 'E' sector erase, 'A' whole erase
  unsigned address;
  unsigned length;
  bool operator==(const Command&) const = default;
};

// Used by GoogleTest to print a command in a failed comparison. Both numbers are hex, so a write
// of 128 bytes at 8000h appears as W8000/80; std::dec puts the stream back for whatever is printed
// next.
std::ostream& operator<<(std::ostream& out, const Command& c) {
  return out << c.kind << std::hex << c.address << "/" << c.length << std::dec;
}

// The loader's commands in the bytes the host sent to a board that runs its
// loader already (-w): every byte the host sends is one of them or their
// operands.
std::vector<Command> loader_commands(const Bytes& sent) {
  // Address and length hold from one command to the next, as the host need not repeat them. A
  // command is recorded with whatever values were set last, which is why they live outside the
  // loop.
  std::vector<Command> commands;
  unsigned address = 0;
  unsigned length = 0;
  for (std::size_t i = 0; i < sent.size();) {
    switch (sent[i]) {
      case 0x02:
        // The high byte comes first: 02 80 42 sets address 8042h.
        address = sent[i + 1] * 256u + sent[i + 2];
        i += 3;
        break;
      case 0x03:
        length = sent[i + 1];
        i += 2;
        break;
      case 0x04:
        // A read leaves the address where it was, unlike a write below. A second block is
        // therefore listed at a new address only if the host sent another 02 before it.
        commands.push_back({'R', address, length});
        ++i;
        break;
      case 0x07:
        commands.push_back({'E', address, 0});
        ++i;
        break;
      case 0x08:
        commands.push_back({'A', 0, 0});
        ++i;
        break;
      case 0x09:
        commands.push_back({'W', address, length});
        // The address moves past the block, so writes that follow each other without a new 02 are
        // listed at their true places. Two blocks of 128 from 8000h come out as 8000h and 8080h.
        address += length;
        // Steps over the command byte and its data; data bytes taken for commands would put the
        // rest of the decoding out of step.
        i += 1 + length;
        break;
      default:
        // After an unknown byte the start of the next command cannot be told, so decoding ends
        // here. The failure is not fatal: the test goes on with the commands found so far.
        ADD_FAILURE() << "no loader command " << int(sent[i]) << " at byte " << i;
        return commands;
    }
  }
  return commands;
}

// An image of stretches in sectors 0 and 2 that share no block, as Intel
// HEX lines.
std::string two_sector_hex(Image& image) {
  // Everything outside the two stretches must equal erased FLASH, because tests compare this image
  // with the whole board.
  image.fill(0xFF);
  std::ostringstream hex;
  // Sectors are 4000h bytes long here, so 0100h lies in sector 0 and 8000h in sector 2. Eight
  // lines of 16 bytes make each stretch 128 bytes, which is one block of the loader.
  for (unsigned base : {0x0100u, 0x8000u}) {
    for (unsigned line = 0; line < 8; ++line) {
      const unsigned address = base + line * 16;
      // The record's checksum covers the length, both address bytes, the type (00, adding nothing)
      // and the data. For the line at 0100h the header gives 17 and the data 376, together 189h,
      // so the line ends in 100h - 89h = 77h.
      unsigned sum = 16 + (address >> 8) + (address & 0xFF);
      hex << ":10" << std::uppercase << std::hex;
      // The width applies to the next number only and is set again before each one, while the fill
      // and the hex mode stay in force.
      hex.width(4);
      hex.fill('0');
      hex << address << "00";
      for (unsigned k = 0; k < 16; ++k) {
        const auto value = static_cast<std::uint8_t>(address + k * 3 + 1);
        image[address + k] = value;
        sum += value;
        hex.width(2);
        // Without the conversion the stream would print the byte as a character, not as two hex
        // digits.
        hex << unsigned(value);
      }
      hex.width(2);
      // The outer mask matters when the sum's low byte is 0: 100h would otherwise print as three
      // digits.
      hex << ((0x100 - (sum & 0xFF)) & 0xFF) << "\r\n";
    }
  }
  hex << ":00000001FF\r\n";
  return hex.str();
}

// Tests prepare the FLASH with put_board, run VARNIX through run_loader, then look at the result
// with board_flash() and at the wire with commands(). The board's file carries the FLASH from one
// run to the next, so a test that needs a blank board again removes that file.
class BoardMemory : public E2eTest {
 protected:
  void put_board(const Image& image) const { write(board_file, Bytes(image.begin(), image.end())); }

  // With the loader running already, so that the trace holds loader commands only.
  RunResult run_loader(std::vector<std::string> args) const {
    // Without -w the bootstrap upload would be in the trace too, and loader_commands would fail on
    // its bytes.
    args.insert(args.end(), {"-w", "--sim-start=loader", std::string("--trace=") + trace_file});
    return run_sim(args, "");
  }

  std::vector<Command> commands() const {
    const Bytes trace = read(trace_file);
    Bytes sent;
    for (const testing::TracedByte& byte :
         testing::bytes_sent(testing::trace_events_of(std::string(trace.begin(), trace.end()))))
      sent.push_back(byte.byte);
    return loader_commands(sent);
  }

  // Lists each kind once, in order of first appearance. Comparing with {'R'} thus proves two
  // things: something was read, and nothing was erased or written.
  static std::vector<char> kinds(const std::vector<Command>& commands) {
    std::vector<char> seen;
    for (const Command& c : commands)
      if (std::find(seen.begin(), seen.end(), c.kind) == seen.end()) seen.push_back(c.kind);
    return seen;
  }

  // Mixing both address bytes makes neighbouring bytes differ and pages differ from each other, so
  // data read from a wrong address shows. At 8000h the value is 00 ^ 80 ^ 5A = DA, which the
  // expected texts below rely on.
  Image patterned() const {
    Image image;
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ 0x5A);
    return image;
  }
};

// ---- --compare

enum class BoardHolds { TheImage, OneByteChanged, Nothing, AStuckCell };

struct CompareCase {
  // Becomes part of the test's name, so it must be unique within its suite and made of letters and
  // digits.
  const char* name;
  BoardHolds board;
  int exit_code;
  std::string text;
};
// GoogleTest finds this by the argument's type and shows the name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class Compare : public BoardMemory, public ::testing::WithParamInterface<CompareCase> {
 protected:
  void make_board(BoardHolds holds) const {
    Image image = hex_image("FIRM.HEX");
    switch (holds) {
      case BoardHolds::TheImage:
        break;
      case BoardHolds::OneByteChanged:
        // Flips one bit: the image holds 9E here and the board then 8E, the two values the
        // expected message names.
        image[0x8123] ^= 0x10;
        break;
      case BoardHolds::Nothing:
        // No board file is made, and the simulated FLASH then reads as FF throughout.
        return;
      case BoardHolds::AStuckCell:
        // Written with a cell that keeps a bit set, which the write's own sums do not see.
        ASSERT_EQ(run_sim({"FIRM.HEX", "-q", "--sim-fault=stuck-bit=8000:04"}).exit_code, 0);
        // The write has already left its FLASH in the board's file; going on to put_board would
        // replace the stuck bit with the perfect image. The later compare runs without the fault
        // and meets only the stored byte.
        return;
    }
    put_board(image);
  }
};

TEST_P(Compare, ReadsTheWrittenStretchesAndTellsTheDifference) {
  make_board(GetParam().board);
  // Taken after the board is made, so that it serves every case, the blank and the stuck one
  // included.
  const Image before = board_flash();
  const RunResult r = run_loader({"FIRM.HEX", "--compare"});
  EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Проверка ... ["));
  EXPECT_THAT(r.out, HasSubstr(GetParam().text));
  EXPECT_THAT(r.out, Not(HasSubstr("Запись ...")));
  EXPECT_EQ(board_flash(), before);
  EXPECT_EQ(kinds(commands()), std::vector<char>{'R'});
  EXPECT_TRUE(
      same_sound(sounds(), GetParam().exit_code == 0 ? success_signal() : failure_signal()));
}

// The erased board differs in 2525 of the 2529 bytes checked, since the other four are FF in the
// image itself. The stuck cell keeps bit 04 set, so C3 reads as C3 | 04 = C7.
const CompareCase compare_cases[] = {
    {"Equal", BoardHolds::TheImage, 0, "Проверено: 2529 байт; время проверки: 0.81 sec.\n"},
    {"OneByteChanged", BoardHolds::OneByteChanged, 1,
     "ОШИБКА проверки! Addr:8123 записано 9E считано 8E, расхождений: 1\n"
     "Неудачная проверка!\n"},
    {"Erased", BoardHolds::Nothing, 1,
     "ОШИБКА проверки! Addr:8000 записано C3 считано FF, расхождений: 2525\n"},
    {"StuckCell", BoardHolds::AStuckCell, 1,
     "ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Boards, Compare, ::testing::ValuesIn(compare_cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(BoardMemory, TheRunRecordCallsACompareACompare) {
  put_board(hex_image("FIRM.HEX"));
  ASSERT_EQ(run_loader({"FIRM.HEX", "--compare", "--report=run.json"}).exit_code, 0);
  const Bytes record = read("run.json");
  EXPECT_THAT(std::string(record.begin(), record.end()), HasSubstr("\"operation\":\"compare\""));
}

// ---- --skip-same

class SkipSameOnAnEqualBoard : public BoardMemory,
                               public ::testing::WithParamInterface<const char*> {};

// -a's whole erase too waits for a difference.
TEST_P(SkipSameOnAnEqualBoard, LeavesItUntouched) {
  put_board(hex_image("FIRM.HEX"));
  std::vector<std::string> args = {"FIRM.HEX", "--skip-same"};
  // The empty parameter stands for no extra option; it must not reach the command line as an empty
  // argument.
  if (*GetParam() != 0) args.emplace_back(GetParam());
  const RunResult r = run_loader(args);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("Проверено: 2529 байт; время проверки: 0.81 sec.\nНет изменений.\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Стирание")));
  // Neither a sector erase nor a whole one may appear, nor a write.
  EXPECT_EQ(kinds(commands()), std::vector<char>{'R'});
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  EXPECT_TRUE(same_sound(sounds(), success_signal()));
}

INSTANTIATE_TEST_SUITE_P(Erases, SkipSameOnAnEqualBoard, ::testing::Values("", "-a"),
                         [](const auto& param) {
                           return std::string(*param.param != 0 ? "WholeErase" : "SectorErase");
                         });

TEST_F(BoardMemory, SkipSameErasesAndWritesOnlyTheSectorThatDiffers) {
  Image image;
  // The lambda runs at once and also fills the image, so the board's copy can be taken only after
  // this statement.
  write("TWO.HEX", [&] {
    const std::string text = two_sector_hex(image);
    return Bytes(text.begin(), text.end());
  }());
  Image board = image;
  // The image holds 47h here (40h + 2 * 3 + 1), so this one byte is a real difference, and it is
  // in sector 2 alone.
  board[0x8042] = 0x00;
  put_board(board);
  const RunResult r = run_loader({"TWO.HEX", "--skip-same", "--verify"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(board_flash(), image);
  EXPECT_THAT(r.out, HasSubstr("Отличаются секторы: 2\n"));
  EXPECT_THAT(r.out, HasSubstr("Проверено: 128 байт"));  // the check after the write
  std::vector<Command> after_compare = commands();
  // The compare takes one read for each 128-byte stretch, two in all. What remains must be the
  // erase, the write and the check of sector 2, with sector 0 not touched again.
  after_compare.erase(after_compare.begin(), after_compare.begin() + 2);  // the compare's reads
  EXPECT_EQ(after_compare,
            (std::vector<Command>{{'E', 0x8000, 0}, {'W', 0x8000, 128}, {'R', 0x8000, 128}}));
}

// The sample's stretch from BF00h runs on over C000h: a difference above
// C000h erases and writes sector 3 alone, from its first address.
TEST_F(BoardMemory, SkipSameWritesASectorThatAStretchRunsIntoFromItsEdge) {
  Image board = hex_image("FIRM.HEX");
  board[0xC005] ^= 0x01;
  put_board(board);
  const RunResult r = run_loader({"FIRM.HEX", "--skip-same"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Отличаются секторы: 3\n"));
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
  std::vector<Command> erases;
  // One past the last address, so a run without a single write fails the check below instead of
  // passing it.
  unsigned lowest_write = 0x10000;
  for (const Command& c : commands()) {
    // Whole erases are collected as well, so that one in place of the sector's erase would break
    // the comparison.
    if (c.kind == 'E' || c.kind == 'A') erases.push_back(c);
    if (c.kind == 'W') lowest_write = std::min(lowest_write, c.address);
  }
  EXPECT_EQ(erases, (std::vector<Command>{{'E', 0xC000, 0}}));
  EXPECT_EQ(lowest_write, 0xC000u);
}

// A blank board differs everywhere: after its compare, the wire is a plain write's.
TEST_F(BoardMemory, SkipSameOnABlankBoardWritesAsAPlainWrite) {
  ASSERT_EQ(run_loader({"FIRM.HEX", "-q"}).exit_code, 0);
  // Has to be taken before the second run, which writes its trace under the same name.
  const std::vector<Command> plain = commands();
  std::filesystem::remove(path(board_file));
  const RunResult r = run_loader({"FIRM.HEX", "-q", "--skip-same"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<Command> skipping = commands();
  // Drops the reads of the compare at the front. Neither run asks for --verify, so from the first
  // erase on the two lists must agree command for command.
  const auto first_write = std::find_if(skipping.begin(), skipping.end(),
                                        [](const Command& c) { return c.kind != 'R'; });
  EXPECT_EQ(std::vector<Command>(first_write, skipping.end()), plain);
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
}

// ---- --read-range, --read-file

struct RangeCase {
  const char* name;
  unsigned start;
  unsigned length;
  // The exact reads expected on the wire, in order; a read with a wrong address, size or position
  // fails the case.
  std::vector<Command> reads;
  const char* prefix = "";  // before each number, as other flashers write them
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ReadRange : public BoardMemory, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ReadRange, ReadsThatRangeInBlocksIntoAFileFromItsFirstByte) {
  const RangeCase& c = GetParam();
  const Image flash = patterned();
  put_board(flash);
  std::ostringstream range;
  // std::hex changes only the numbers, so the prefix goes in as it stands: the last case gives
  // 0x8000:0x100.
  range << std::hex << c.prefix << c.start << ":" << c.prefix << c.length;
  const RunResult r = run_loader({"-t", "--read-range=" + range.str(), "--read-file=part.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read("part.bin"), Bytes(flash.begin() + c.start, flash.begin() + c.start + c.length));
  EXPECT_THAT(r.out, HasSubstr("Считано: " + std::to_string(c.length) + " байт"));
  EXPECT_EQ(commands(), c.reads);
}

// Blocks count from the start of the range, not from multiples of 128, and the last one is cut to
// fit: 105h bytes from 8005h are 128 + 128 + 5. FFC3h + 3Dh is exactly 10000h, so that case ends
// on the memory's last byte.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ReadRange,
    ::testing::Values(
        RangeCase{"Start", 0x0000, 0x100, {{'R', 0x0000, 128}, {'R', 0x0080, 128}}},
        RangeCase{
            "Middle", 0x8005, 0x105, {{'R', 0x8005, 128}, {'R', 0x8085, 128}, {'R', 0x8105, 5}}},
        RangeCase{"End", 0xFF80, 0x80, {{'R', 0xFF80, 128}}},
        RangeCase{"LastBytes", 0xFFC3, 0x3D, {{'R', 0xFFC3, 61}}},
        RangeCase{"OneByte", 0x1234, 1, {{'R', 0x1234, 1}}},
        RangeCase{"HexPrefix", 0x8000, 0x100, {{'R', 0x8000, 128}, {'R', 0x8080, 128}}, "0x"}),
    [](const auto& param) { return std::string(param.param.name); });

// The 20h bytes make two records of 16, at 8000h and 8010h, and the data starts with DA, the
// pattern's value at 8000h.
TEST_F(BoardMemory, AHexReadBackHoldsTheRangeAtItsOwnAddresses) {
  put_board(patterned());
  const RunResult r = run_loader({"-t", "--read-range=8000:20", "--read-file=part.hex"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const Bytes text = read("part.hex");
  EXPECT_EQ(std::string(text.begin(), text.end()),
            ":10800000DADBD8D9DEDFDCDDD2D3D0D1D6D7D4D5F8\r\n"
            ":10801000CACBC8C9CECFCCCDC2C3C0C1C6C7C4C5E8\r\n"
            ":00000001FF\r\n");
}

// A HEX read-back is an input VARNIX takes: written onto a blank board it
// makes the same FLASH.
TEST_F(BoardMemory, AHexReadBackWrittenAgainMakesTheSameBoard) {
  Image flash = patterned();
  // A whole stretch of FF for --read-skip-ff to leave out. Leaving it out loses nothing, since a
  // blank board already holds FF there.
  for (std::size_t i = 0x4000; i < 0x4400; ++i) flash[i] = 0xFF;
  put_board(flash);
  ASSERT_EQ(run_loader({"-t", "--read-file=BACK.HEX", "--read-skip-ff", "-q"}).exit_code, 0);
  // Otherwise the old contents would still be on the board, and the comparison would prove little
  // about the file.
  std::filesystem::remove(path(board_file));
  const RunResult r = run_loader({"BACK.HEX", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  flash[0xFFFF] = 0xFF;  // the image has no byte there
  EXPECT_EQ(board_flash(), flash);
}

struct StdoutCase {
  const char* name;
  std::vector<std::string> options;
  std::string data;
};
void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

class ReadToStandardOutput : public BoardMemory,
                             public ::testing::WithParamInterface<StdoutCase> {};

TEST_P(ReadToStandardOutput, CarriesOnlyTheDataAndTheConsoleGoesToStderr) {
  put_board(patterned());
  std::vector<std::string> args = {"-t", "--read-range=8000:4", "--read-file=-"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const RunResult r = run_loader(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Compared as a whole, so a single console character among the data fails the test.
  EXPECT_EQ(r.out, GetParam().data);
  EXPECT_THAT(r.err, HasSubstr("Считано: 4 байт"));
  EXPECT_THAT(r.err, HasSubstr("Запись файла - ... "));
  // The name means the standard output, and no file called "-" may appear in its place.
  EXPECT_FALSE(exists("-"));
}

// The four bytes are the pattern at 8000h to 8003h. In the HEX form the record 04 80 00 00 DA DB
// D8 D9 adds up to 3EAh, hence the checksum 16.
const StdoutCase stdout_cases[] = {
    {"Raw", {}, std::string("\xDA\xDB\xD8\xD9")},
    {"Hex", {"--read-format=hex"}, ":04800000DADBD8D916\r\n:00000001FF\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Formats, ReadToStandardOutput, ::testing::ValuesIn(stdout_cases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- a read that fails half-way

struct CutCase {
  const char* name;
  std::vector<std::string> options;
  const char* file;  // nullptr: the standard output
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutRead : public BoardMemory, public ::testing::WithParamInterface<CutCase> {};

// The board goes back to its ROM loader after the 100th block's request.
TEST_P(CutRead, LeavesNoFileThatLooksWhole) {
  put_board(patterned());
  const CutCase& c = GetParam();
  // The null check comes first because a string_view cannot be made from a null pointer. Only
  // flash.hex exists before the run, which separates keeping an old file from making no new one.
  const bool old_file = c.file != nullptr && std::string_view(c.file) != "new.hex";
  if (old_file) write(c.file, Bytes{'o', 'l', 'd'});
  // A block's request is 6 bytes: 3 for the address, 2 for the length and 1 for the read, so byte
  // 600 ends the 100th. By then many blocks have arrived, and a partial file would have data to
  // hold.
  std::vector<std::string> args = {"-t", "--sim-fault=reset=600"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult r = run_loader(args);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // With the data bound for the standard output, the console's messages are on stderr.
  const std::string console = c.file != nullptr ? r.out : r.err;
  EXPECT_THAT(console, HasSubstr("ERROR! Addr:"));
  EXPECT_THAT(console, HasSubstr("не записан: чтение не завершено.\n"));
  if (old_file) {
    EXPECT_EQ(read(c.file), (Bytes{'o', 'l', 'd'}));
  } else if (c.file != nullptr) {
    EXPECT_FALSE(exists(c.file));
  } else {
    // Blocks that came in before the reset must not leak out either: a program reading the pipe
    // could not tell them from a whole dump.
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CutRead,
    ::testing::Values(CutCase{"HexFile", {"--read-file=flash.hex"}, "flash.hex"},
                      CutCase{"NewHexFile", {"--read-file=new.hex"}, "new.hex"},
                      CutCase{"RawToStandardOutput", {"--read-file=-"}, nullptr},
                      CutCase{
                          "HexToStandardOutput", {"--read-file=-", "--read-format=hex"}, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- the dump

TEST_F(BoardMemory, TheDumpTakesItsFormatFromTheNameGiven) {
  const RunResult r = run_sim({"FIRM.HEX", "-d", "-q", "--dump-file=OUT.HEX", "--read-skip-ff"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The name given replaces the default one made from the input's name; it does not add a second
  // file.
  EXPECT_FALSE(exists("FIRM.dmp"));
  // Written onto a blank board, the dump makes the same FLASH as the input.
  std::filesystem::remove(path(board_file));
  ASSERT_EQ(run_sim({"OUT.HEX", "-q"}).exit_code, 0);
  EXPECT_EQ(board_flash(), hex_image("FIRM.HEX"));
}

// ---- what the host refuses

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public BoardMemory, public ::testing::WithParamInterface<RefusedCase> {};

// Exit code 2 sets a refused command line apart from a run that failed, which ends with 1. No word
// of the reset box may have been printed by then.
TEST_P(Refused, BeforeAnythingIsOpened) {
  const RunResult r = run_sim(GetParam().args);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(GetParam().says));
  EXPECT_THAT(r.out, Not(HasSubstr("RESET")));
}

// FF00h + 101h is 10001h, one byte beyond the end, so the first case tests the limit at its
// closest. The others each pair options that contradict one another, lack a needed one or carry a
// malformed value.
INSTANTIATE_TEST_SUITE_P(
    Options, Refused,
    ::testing::Values(
        RefusedCase{"RangePastTheTop", {"-t", "--read-range=FF00:101"}, "must lie in 0000..FFFF"},
        RefusedCase{"RangeNotHex", {"-t", "--read-range=80x0:10"}, "expected START:LENGTH"},
        RefusedCase{"EmptyRange", {"-t", "--read-range=8000:0"}, "at least one byte"},
        RefusedCase{"UnknownFormat", {"-t", "--read-format=srec"}, "expected bin|hex"},
        RefusedCase{"CompareWithRead", {"-t", "--compare"}, "not with -t"},
        RefusedCase{"RangeWithWrite", {"FIRM.HEX", "--read-range=0:10"}, "for the read-back"},
        RefusedCase{"DumpFileWithoutDump", {"FIRM.HEX", "--dump-file=X.HEX"}, "add -d"},
        RefusedCase{"CompareAndSkip", {"FIRM.HEX", "--compare", "--skip-same"}, "give one"},
        RefusedCase{"TwoOnStandardOutput",
                    {"-t", "--read-file=-", "--report=-"},
                    "both go to the standard output"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace varnix::e2e
