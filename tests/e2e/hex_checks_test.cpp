// Intel HEX files as a user gives them to the built binary: a damaged file is
// not programmed, --hex-lenient takes it as the tool always did, and data
// meant for 64 KiB and above is noted.

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct HexFileCase {
  const char* name;
  std::string text;
  std::vector<std::string> extra;  // host options
  int exit_code;
  const char* printed;
  const char* said;  // on stderr ("" for nothing in particular)
};
void PrintTo(const HexFileCase& c, std::ostream* os) { *os << c.name; }

class HexFiles : public E2eTest, public ::testing::WithParamInterface<HexFileCase> {};

TEST_P(HexFiles, ProgrammedOnlyWhenSound) {
  const HexFileCase& c = GetParam();
  write("PROG.HEX", Bytes(c.text.begin(), c.text.end()));
  std::vector<std::string> args{"PROG.HEX"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const RunResult r = run_sim(args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(c.printed));
  EXPECT_THAT(r.err, HasSubstr(c.said));
  if (c.exit_code != 0) {
    EXPECT_THAT(r.out, Not(HasSubstr("Please RESET")));
    EXPECT_EQ(board_flash(), blank_image());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HexFiles,
    ::testing::Values(
        HexFileCase{"a_wrong_checksum",
                    ":0400100001020304E2\n:0200200011220000\n:00000001FF\n",
                    {},
                    1,
                    "Подготовка файла PROG.HEX ... ошибка контрольной суммы (строка 2)\n",
                    ""},
        HexFileCase{"a_wrong_checksum_taken_as_before",
                    ":0400100001020304E2\n:0200200011220000\n:00000001FF\n",
                    {"--hex-lenient"},
                    0,
                    "Подготовка файла PROG.HEX ... закончена (6)\n",
                    ""},
        HexFileCase{
            "no_data", ":00000001FF\n", {}, 1, "Подготовка файла PROG.HEX ... нет данных\n", ""},
        HexFileCase{"data_folded_from_above_64_kib",
                    ":020000040001F9\n:0400100001020304E2\n:00000001FF\n",
                    {},
                    0,
                    "закончена (4)\n",
                    "varnix: PROG.HEX: data for 64 KiB and above"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace varnix::e2e
