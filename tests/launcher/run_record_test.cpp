// The run record's JSON and its CRC-32.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "programs/varnix/crc32.h"
#include "programs/varnix/record_json.h"
#include "programs/varnix/run_endings.h"
#include "programs/varnix/run_record.h"
#include "programs/varnix/usb_identity.h"

namespace varnix {
namespace {

// Checks how a finished run is turned into its record: the CRC-32 of the image, the JSON text, the
// error lines picked from the console output, the USB adapter behind a port and the words for how
// a run ended. The JSON tests fill a RunRecord by hand, render it with run_record_json and look
// for exact pieces of text, so key order and spacing count as part of the format. Text that is not
// UTF-8 has its own cases, since the record must stay valid JSON whatever bytes a name holds.
TEST(RunRecordCrc, IsTheCrc32OfZlibAndEthernet) {
  const char* check = "123456789";
  EXPECT_EQ(crc32_update(0, reinterpret_cast<const std::uint8_t*>(check), std::strlen(check)),
            0xCBF43926U);
  EXPECT_EQ(crc32_update(0, nullptr, 0), 0U);
  // In pieces as at once: the blocks of an image are summed one by one.
  const std::uint32_t first = crc32_update(0, reinterpret_cast<const std::uint8_t*>(check), 4);
  // The result of one call is the seed of the next: 1234 and then 56789 must give the same sum as
  // all nine digits at once.
  EXPECT_EQ(crc32_update(first, reinterpret_cast<const std::uint8_t*>(check) + 4, 5), 0xCBF43926U);
}

// The whole text is compared, so a new, renamed or moved key fails here. Unset single values are
// written as null and not left out, while empty lists stay []. The fields are independent inputs:
// seconds is set to match the two times, 6.250 - 5.006 = 1.244, not computed from them.
TEST(RunRecordJson, EveryFieldWithNullsForWhatIsNotKnown) {
  RunRecord r;
  r.version = "1.05";
  r.started = "2026-01-02T03:04:05.006+00:00";
  r.outcome = "host-error";
  r.exit_code = 2;
  r.session = "5f0c7a2e-0c1b-4d6e-9a51-3f2d8c4b7e10";
  r.id = "9a1b3c4d-0c1b-4d6e-9a51-3f2d8c4b7e10";
  r.ended = "2026-01-02T03:04:06.250+00:00";
  r.seconds = 1.244;
  r.argv = {"FIRM.HEX", "--port=/dev/ttyUSB0"};
  EXPECT_EQ(
      run_record_json(r),
      R"({"record_version":3,"version":"1.05","started":"2026-01-02T03:04:05.006+00:00",)"
      R"("operation":null,"files":[],)"
      R"("crc32":null,"bytes":null,"phases":[],"port":null,"device":null,)"
      R"("outcome":"host-error","exit_code":2,"failed_phase":null,"message":null,)"
      R"("host_notes":[],"ended_by":null,"verify_requested":false,"verify":null,)"
      R"("console_errors":[],"stderr":[],"host":null,"station":null,"unit":null,)"
      R"("usb":null,"failure":null,"session":"5f0c7a2e-0c1b-4d6e-9a51-3f2d8c4b7e10",)"
      R"("id":"9a1b3c4d-0c1b-4d6e-9a51-3f2d8c4b7e10","ended":"2026-01-02T03:04:06.250+00:00",)"
      R"("seconds":1.244,"argv":["FIRM.HEX","--port=/dev/ttyUSB0"],"operator":null,)"
      R"("product":null,"work_order":null,"serial":null})");
}

TEST(RunRecordJson, TextsAreEscapedAndRussianStaysUtf8) {
  RunRecord r;
  r.operation = "write";
  r.files = {{"A\"B\\C.HEX", 12}, {"NONE.BIN", std::nullopt}};
  // The sum is written as a string of eight lowercase digits, so its leading zeros survive: ABCDh
  // gives 0000abcd.
  r.crc32 = 0x0000ABCD;
  r.bytes = 2529;
  // Phase times go in as nanoseconds and come out as seconds: 1,500,000 becomes 0.0015, and a
  // whole number keeps its decimal point, 2.0.
  r.phases = {{"link", 1'500'000}, {"write", 2'000'000'000}};
  r.message = "Неудачная запись!\ttab\x01";
  r.host_notes = {"one", "two"};
  const std::string json = run_record_json(r);
  EXPECT_NE(
      json.find(
          R"("files":[{"name":"A\"B\\C.HEX","size":12,"path":null,"sha256":null,"role":"input"},)"
          R"({"name":"NONE.BIN","size":null,"path":null,"sha256":null,"role":"input"}])"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("crc32":"0000abcd","bytes":2529)"), std::string::npos) << json;
  EXPECT_NE(
      json.find(R"("phases":[{"name":"link","seconds":0.0015},{"name":"write","seconds":2.0}])"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("message":"Неудачная запись!\ttab\u0001")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("host_notes":["one","two"],)"), std::string::npos) << json;
  // A record must stay on one line, without a line break inside or at its end.
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

// Replacing a bad byte by a character loses the difference from a name that really holds that
// character, so the exact bytes follow in a key ending in _hex. They cover the whole text, not
// just the bad byte: FIRM, FFh, .HEX gives 4649524dff2e484558. A name that is valid UTF-8 gets no
// such key, as the second file shows.
TEST(RunRecordJson, NamesThatAreNotUtf8StayValidWithTheirBytesInHex) {
  RunRecord r;
  r.files = {{"FIRM\xff.HEX", 1}, {"ПРОШИВКА.HEX", 2}};
  r.device = std::string("/dev/tty\xc0\xafUSB0");  // an overlong "/" is no UTF-8
  r.station = "st\xe9";
  r.unit = "U1";
  const std::string json = run_record_json(r);
  // Each such byte is the character of its value (U+00FF for FFh).
  EXPECT_NE(
      json.find("{\"name\":\"FIRM\u00ff.HEX\",\"name_hex\":\"4649524dff2e484558\",\"size\":1,"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"({"name":"ПРОШИВКА.HEX","size":2,)"), std::string::npos) << json;
  EXPECT_NE(json.find("\"device\":\"/dev/"
                      "tty\u00c0\u00afUSB0\",\"device_hex\":\"2f6465762f747479c0af55534230\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"station\":\"st\u00e9\",\"station_hex\":\"7374e9\",\"unit\":\"U1\","),
            std::string::npos)
      << json;
  EXPECT_TRUE(is_utf8(json));
}

struct Utf8Case {
  std::string name;
  std::string bytes;
  std::string json;
};

class JsonStrings : public ::testing::TestWithParam<Utf8Case> {};

// Here json is the text before JSON escaping, which is why the control character comes back
// unchanged. Replacement goes byte by byte: the surrogate ED A0 80 turns into three characters,
// while in 80h followed by z only the first byte changes. Overlong forms and values beyond 10FFFFh
// are refused as UTF-8 although their bit patterns look well formed.
TEST_P(JsonStrings, AreValidUtf8WhateverTheBytes) {
  const std::string text = utf8_text(GetParam().bytes);
  EXPECT_EQ(text, GetParam().json);
  EXPECT_TRUE(is_utf8(text));
}

// A byte that is no part of a UTF-8 character is the character of its value.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonStrings,
    ::testing::Values(Utf8Case{"ascii", "A.HEX", "A.HEX"}, Utf8Case{"cyrillic", "Файл", "Файл"},
                      Utf8Case{"four_bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                      Utf8Case{"control", "a\x01", "a\x01"}, Utf8Case{"lone_ff", "\xff", "\u00ff"},
                      Utf8Case{"stray_continuation", "\x80z", "\u0080z"},
                      Utf8Case{"cut_short", "\xd0", "\u00d0"},
                      Utf8Case{"overlong", "\xc0\xaf", "\u00c0\u00af"},
                      Utf8Case{"surrogate", "\xed\xa0\x80", "\u00ed\u00a0\u0080"},
                      Utf8Case{"beyond_10ffff", "\xf4\x90\x80\x80", "\u00f4\u0090\u0080\u0080"}),
    [](const ::testing::TestParamInfo<Utf8Case>& param_info) { return param_info.param.name; });

TEST(RunRecordJson, TheCheckTheEndingAndTheLinesSaid) {
  RunRecord r;
  r.verify_requested = true;
  // The second flag is written as completed; after it come the bytes checked, the number of
  // differences, then the address, written byte and read byte of the first one.
  r.verify = VerifyResult{true, true, 2529, 3, 0x8000, 0xC3, 0xC7};
  r.ended_by = RunRecord::Ending{"signal", "SIGTERM", "write"};
  r.console_errors = {"ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 3"};
  r.stderr_lines = {"-v is no option of VARNIX; it was ignored"};
  r.host = "bench-7";
  // The ids become four hexadecimal digits in a string, 0403 and 6001, and the empty description
  // becomes null.
  r.usb = RunRecord::Usb{0x0403, 0x6001, "A10K3", "FTDI", "FT232R USB UART", ""};
  const std::string json = run_record_json(r);
  EXPECT_NE(json.find(R"("ended_by":{"cause":"signal","signal":"SIGTERM","phase":"write"},)"
                      R"("verify_requested":true,"verify":{"completed":true,"bytes_checked":2529,)"
                      R"("differences":3,"first_difference":{"address":"8000","written":"C3",)"
                      R"("read":"C7"}},"console_errors":["ОШИБКА проверки! Addr:8000 записано C3 )"
                      R"(считано C7, расхождений: 3"],"stderr":["-v is no option of VARNIX; it )"
                      R"(was ignored"],"host":"bench-7",)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("usb":{"vendor_id":"0403","product_id":"6001","serial_number":"A10K3",)"
                      R"("manufacturer":"FTDI","product":"FT232R USB UART","description":null},)"),
            std::string::npos)
      << json;
  // With no differences the address and bytes mean nothing, so first_difference is null and not
  // address 0000. A check that stopped early still reports its 128 bytes.
  r.verify = VerifyResult{true, false, 128, 0, 0, 0, 0};
  EXPECT_NE(run_record_json(r).find(R"("verify":{"completed":false,"bytes_checked":128,)"
                                    R"("differences":0,"first_difference":null})"),
            std::string::npos);
}

// Seven of these thirteen lines are kept, in the order printed and without their trailing blanks.
// Steps that ended well, the banner, the empty line and the open progress bar are dropped; the
// loader search is kept because it ends in неудачно.
TEST(RunRecordConsole, ErrorLinesAreTheFailuresWordsInOrder) {
  const std::vector<std::string> printed = {
      "Неверная опция: -v !",
      "",
      "  Загрузчик bootstrap KVX v1.05 (B)",
      "Установка COM2 (57600) ... завершена (1)",
      "Подготовка файла FIRM.HEX ... закончена (2529)",
      "Поиск bootstrap loader ... неудачно",
      "\nЗапись ... [",
      "Block error: 254,199 ",
      "ERROR! Addr:8000 Dump:[80C7]=5A ret=FE ",
      "ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 1",
      "Записано: 2529 байт; время записи: 1.53 sec.",
      "Неудачная запись!",
      "Чтение прервано.",
  };
  EXPECT_EQ(
      console_error_lines(printed),
      (std::vector<std::string>{"Неверная опция: -v !", "Поиск bootstrap loader ... неудачно",
                                "Block error: 254,199", "ERROR! Addr:8000 Dump:[80C7]=5A ret=FE",
                                "ОШИБКА проверки! Addr:8000 записано C3 считано C7, расхождений: 1",
                                "Неудачная запись!", "Чтение прервано."}));
}

TEST(RunRecordUsb, TheAdapterIsFoundByItsDevicePath) {
  platform::SerialPortInfo native;
  native.path = "/dev/ttyS0";
  platform::SerialPortInfo usb;
  usb.path = "/dev/ttyUSB0";
  usb.description = "FT232R USB UART";
  usb.transport = platform::PortTransport::Usb;
  usb.manufacturer = "FTDI";
  usb.serial_number = "A10K3";
  usb.vid = 0x0403;
  usb.pid = 0x6001;
  const std::vector<platform::SerialPortInfo> ports = {native, usb};
  const auto found = usb_identity("/dev/ttyUSB0", ports);
  // Fatal on failure, because the lines below dereference the result.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->vendor_id, 0x0403);
  EXPECT_EQ(found->product_id, 0x6001);
  EXPECT_EQ(found->serial_number, "A10K3");
  EXPECT_EQ(found->description, "FT232R USB UART");
  // This port is in the list, but its transport was not set to USB, so a matching path alone is
  // not enough.
  EXPECT_FALSE(usb_identity("/dev/ttyS0", ports));  // no USB adapter
  EXPECT_FALSE(usb_identity("/dev/ttyUSB1", ports));
}

TEST(RunRecordEnding, SignalsAndPhasesInWords) {
  EXPECT_EQ(signal_abbreviation(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_abbreviation(SIGINT), "SIGINT");
#ifdef SIGHUP
  EXPECT_EQ(signal_abbreviation(SIGHUP), "SIGHUP");
  EXPECT_EQ(signal_abbreviation(SIGUSR1), "SIGUSR1");
#endif
#ifdef SIGRTMIN
  // Real-time signals have no names of their own, so they are given as an offset from SIGRTMIN.
  EXPECT_EQ(signal_abbreviation(SIGRTMIN + 2), "SIGRTMIN+2");
#endif
  EXPECT_EQ(signal_abbreviation(0), "signal 0");
  // Erasing is reported as part of the write; the flag is true only for the read-back case below.
  EXPECT_EQ(phase_words(std::string("erase"), false), "during the write");
  EXPECT_EQ(phase_words(std::string("write"), false), "during the write");
  EXPECT_EQ(phase_words(std::string("read"), true), "during the read-back");
  EXPECT_EQ(phase_words(std::string("upload"), false), "during the bootstrap");
  EXPECT_EQ(phase_words(std::string("reset"), false), "at the reset prompt");
  EXPECT_EQ(phase_words(std::string("done"), false), "while the run was closing");
  // No phase at all means that the run ended before its first one.
  EXPECT_EQ(phase_words(std::nullopt, false), "before the port was opened");
}

}  // namespace
}  // namespace varnix
