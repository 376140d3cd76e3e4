// The run record's JSON and its CRC-32.

#include <gtest/gtest.h>

#include <cstring>

#include "programs/varnix/run_record.h"

namespace varnix {
namespace {

TEST(RunRecordCrc, IsTheCrc32OfZlibAndEthernet) {
  const char* check = "123456789";
  EXPECT_EQ(crc32_update(0, reinterpret_cast<const std::uint8_t*>(check), std::strlen(check)),
            0xCBF43926U);
  EXPECT_EQ(crc32_update(0, nullptr, 0), 0U);
  // In pieces as at once: the blocks of an image are summed one by one.
  const std::uint32_t first = crc32_update(0, reinterpret_cast<const std::uint8_t*>(check), 4);
  EXPECT_EQ(crc32_update(first, reinterpret_cast<const std::uint8_t*>(check) + 4, 5), 0xCBF43926U);
}

TEST(RunRecordJson, EveryFieldWithNullsForWhatIsNotKnown) {
  RunRecord r;
  r.version = "1.05";
  r.started = "2026-01-02T03:04:05Z";
  r.outcome = "host-error";
  r.exit_code = 2;
  EXPECT_EQ(run_record_json(r),
            R"({"record_version":2,"version":"1.05","started":"2026-01-02T03:04:05Z","operation":null,"files":[],)"
            R"("crc32":null,"bytes":null,"phases":[],"port":null,"device":null,)"
            R"("outcome":"host-error","exit_code":2,"failed_phase":null,"message":null,)"
            R"("host_notes":[],"ended_by":null,"verify_requested":false,"verify":null,)"
            R"("console_errors":[],"stderr":[],"host":null,"station":null,"unit":null,)"
            R"("usb":null})");
}

TEST(RunRecordJson, TextsAreEscapedAndRussianStaysUtf8) {
  RunRecord r;
  r.operation = "write";
  r.files = {{"A\"B\\C.HEX", 12}, {"NONE.BIN", std::nullopt}};
  r.crc32 = 0x0000ABCD;
  r.bytes = 2529;
  r.phases = {{"link", 1'500'000}, {"operation", 2'000'000'000}};
  r.message = "Неудачная запись!\ttab\x01";
  r.host_notes = {"one", "two"};
  const std::string json = run_record_json(r);
  EXPECT_NE(
      json.find(R"("files":[{"name":"A\"B\\C.HEX","size":12},{"name":"NONE.BIN","size":null}])"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("crc32":"0000abcd","bytes":2529)"), std::string::npos) << json;
  EXPECT_NE(
      json.find(
          R"("phases":[{"name":"link","seconds":0.001500},{"name":"operation","seconds":2.000000}])"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("message":"Неудачная запись!\u0009tab\u0001")"), std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("host_notes":["one","two"],)"), std::string::npos) << json;
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace varnix
