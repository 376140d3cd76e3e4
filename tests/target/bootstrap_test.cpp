// The conversation with the ROM bootstrap loader, byte for byte on the wire.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/rom_frames.h"
#include "tests/target/target_test_util.h"
#include "varnix/settings/settings.h"
#include "varnix/target/target.h"

namespace varnix::testing {
namespace {

const Bytes probe = {0x00};
using rom_frames::frame;
using rom_frames::load_header_f400;
using rom_frames::start_header_f400;

// The range is half-open: slice(f, 70, 140) gives the 70 bytes at 70 to 139. Nothing checks the
// ends, so both must lie within the file.
Bytes slice(const Bytes& file, std::size_t from, std::size_t to) {
  return Bytes(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(to));
}

// The board starts in its ROM loader, so that bootstrap_find has something to answer its probe and
// frames.
SimPcOptions rom_board() {
  SimPcOptions options;
  options.board.start = board::BoardState::RomLoader;
  return options;
}

class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pc.open_link());
    // With the record emptied after the link opens, the exact byte strings and counts in the tests
    // begin at the probe.
    pc.wire().clear_record();
  }
  SimPc pc{rom_board()};
};

struct UploadCase {
  const char* name;
  std::size_t file_size;
  std::uint16_t offset;
  // The data and remainder frames, given the loader file.
  std::function<Bytes(const Bytes&)> frames;
  // The byte count the screen reports: what lies from the offset to the file's end, without
  // filler. 100 bytes from offset 30 give 70.
  int total;
};
// GoogleTest finds this by argument-dependent lookup and names a failing case with it; without it
// the struct would be printed as raw bytes.
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class UploadTest : public BootstrapTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadTest, FramesOnTheWire) {
  const UploadCase& c = GetParam();
  const Bytes file = pattern(c.file_size, 3);
  pc.write_file("qorvinp.bin", file);
  settings.loader_offset = c.offset;

  EXPECT_EQ(bootstrap_find(), 1);
  // The whole conversation is compared at once, so a frame that is extra, absent or out of order
  // fails here. The header frames are the same for every case; only what lies between them depends
  // on the file.
  EXPECT_EQ(hex_bytes(pc.sent_bytes()),
            hex_bytes(probe + load_header_f400 + c.frames(file) + start_header_f400));
  const std::string screen = pc.screen();
  EXPECT_NE(screen.find("Поиск bootstrap loader ... завершен"), std::string::npos) << screen;
  EXPECT_NE(screen.find("закончена (" + std::to_string(c.total) + " б.)"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Старт программы загрузки (f400h)..."), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, UploadTest,
    ::testing::Values(
        UploadCase{"exact_blocks", 140, 0,
                   [](const Bytes& f) {
                     // A data frame carries 70 bytes, so 140 bytes fill two and no remainder frame
                     // follows.
                     return frame(0x01, slice(f, 0, 70)) + frame(0x01, slice(f, 70, 140));
                   },
                   140},
        // The filler of a remainder frame is what the buffer still holds of
        // the data frame before it.
        UploadCase{"remainder_after_data", 100, 0,
                   [](const Bytes& f) {
                     // The remainder's payload is also 70 bytes: a leading 00h, the 30 bytes left,
                     // and 39 of filler. The new bytes replace the buffer's first 30, so the
                     // filler is the first frame's bytes 30 to 68; its byte 69 no longer fits
                     // behind the leading 00h.
                     return frame(0x01, slice(f, 0, 70)) +
                            frame(0x02, Bytes{0x00} + slice(f, 70, 100) + slice(f, 30, 69));
                   },
                   100},
        UploadCase{"remainder_only", 50, 0,
                   [](const Bytes& f) {
                     // No data frame went before, so the buffer still holds zeros: 1 + 50 + 19 =
                     // 70 bytes.
                     return frame(0x02, Bytes{0x00} + slice(f, 0, 50) + repeat(0x00, 19));
                   },
                   50},
        UploadCase{"from_offset", 100, 30,
                   [](const Bytes& f) { return frame(0x01, slice(f, 30, 100)); }, 70},
        UploadCase{"offset_past_end", 30, 40, [](const Bytes&) { return Bytes{}; }, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct FailureCase {
  const char* name;
  bool loader_present;
  // The ROM loader's answer number `answer` (0 = the probe) is replaced.
  std::optional<std::size_t> answer;
  Bytes replacement;
  std::int16_t result;
  std::size_t sent;  // bytes on the wire in all
  const char* text;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BootstrapFailureTest : public BootstrapTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BootstrapFailureTest, StopsWhereTheRomLoaderSaysNo) {
  const FailureCase& c = GetParam();
  if (c.loader_present) pc.write_file("qorvinp.bin", pattern(140));
  // Answers count from the probe: 1 is the load header's, 2 and 3 the two data frames', 4 the
  // start header's. An empty replacement swallows the answer, which the host then sees as silence.
  if (c.answer) {
    pc.wire().set_rewrite([&c](const WireTap::Answer& a) {
      return a.index == *c.answer ? c.replacement : Bytes{a.byte};
    });
  }
  EXPECT_EQ(bootstrap_find(), c.result);
  EXPECT_EQ(pc.sent_bytes().size(), c.sent);
  EXPECT_NE(pc.screen().find(c.text), std::string::npos) << pc.screen();
}

// The probe, the load header, two data frames of 70 bytes plus 2 of framing, and the start header:
// 161 bytes for the 140-byte file. A refused start header still counts as success, since by then
// everything has been sent.
constexpr std::size_t whole_upload = 1 + 8 + 72 + 72 + 8;

INSTANTIATE_TEST_SUITE_P(
    Answers, BootstrapFailureTest,
    ::testing::Values(
        FailureCase{"no_probe_answer", true, 0, {}, 0, 1, "Поиск bootstrap loader ... неудачно"},
        FailureCase{"loader_missing", false, std::nullopt, {}, 0, 1, "Ошибка открытия файла"},
        FailureCase{"load_header_refused", true, 1, {0xFF}, 0, 1 + 8, "ERROR!"},
        // Nothing more goes to the ROM loader after a refused frame.
        FailureCase{"data_frame_refused", true, 2, {0xFE}, 0, 1 + 8 + 72, "ERROR!"},
        FailureCase{"data_frame_unanswered", true, 3, {}, 0, 1 + 8 + 72 + 72, "ERROR!"},
        FailureCase{"start_header_refused", true, 4, {0xFF}, 1, whole_upload, "закончена (140"},
        FailureCase{"start_header_unanswered", true, 4, {}, 1, whole_upload, "закончена (140"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(BootstrapTest, NoTargetCostsThePauseAndOneReceiveTimeOut) {
  pc.wire().mute_board();
  const auto start = pc.now();
  EXPECT_EQ(bootstrap_find(), 0);
  const auto took = pc.now() - start;
  // The 100 ms pause comes before the probe. The receive time-out is counted in ticks and may take
  // between 9 and 10 of them; the upper bound adds 5 ms of slack.
  EXPECT_GE(took, 100 * ms_ns + 9 * tick_ns);
  EXPECT_LE(took, 100 * ms_ns + 10 * tick_ns + 5 * ms_ns);
}

// The ROM loader gets 20 ms after the probe, and the secondary loader 20 ms
// after its start header, before anything else goes out.
TEST_F(BootstrapTest, PausesAroundTheUpload) {
  pc.write_file("qorvinp.bin", pattern(70));
  const auto start = pc.now();
  EXPECT_EQ(bootstrap_find(), 1);
  const auto& sent = pc.wire().sent();
  const auto& answers = pc.wire().answers();
  // 70 bytes make a single data frame, hence four answers: to the probe, the load header, the data
  // frame and the start header. The counts are asserted because the checks below index into both
  // records.
  ASSERT_EQ(sent.size(), 1u + 8 + 72 + 8);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_GE(sent[0].time - start, 100 * ms_ns);
  EXPECT_GE(sent[1].time - answers[0].time, 20 * ms_ns);
  EXPECT_GE(pc.now() - answers[3].time, 20 * ms_ns);
}

// A loader that cannot be read whole is never started: the target would run
// half a program.
TEST_F(BootstrapTest, UnreadableLoaderIsNotStarted) {
  // Reading this process's memory from address 0 fails with an I/O error.
  std::filesystem::create_symlink("/proc/self/mem", pc.dir() / "qorvinp.bin");
  EXPECT_EQ(bootstrap_find(), 0);
  // The link opens as a file, so the load header has already gone out when the first read fails;
  // neither a data frame nor the start header may follow.
  EXPECT_EQ(hex_bytes(pc.sent_bytes()), hex_bytes(probe + load_header_f400));
  EXPECT_NE(pc.screen().find("ERROR!"), std::string::npos) << pc.screen();
  EXPECT_EQ(pc.screen().find("Старт"), std::string::npos) << pc.screen();
}

TEST_F(BootstrapTest, QuietRunSpeaksTheSameProtocolSilently) {
  settings.verbose = 0;
  pc.write_file("qorvinp.bin", pattern(100));
  const std::string before = pc.screen();
  EXPECT_EQ(bootstrap_find(), 1);
  // 100 bytes take one data frame and one remainder frame, both of 72 bytes on the wire.
  EXPECT_EQ(pc.sent_bytes().size(), 1u + 8 + 72 + 72 + 8);
  EXPECT_EQ(pc.screen(), before);
}

}  // namespace
}  // namespace varnix::testing
