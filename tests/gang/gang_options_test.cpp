// The gang's command line: its own options, what goes to every varnix, and
// what a gang refuses before any board is touched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/varnix-gang/gang_options.h"

namespace gang {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the parser as main would, with a program name in front as argv[0]. The name goes in before
// the pointers are taken, because inserting later could move the strings and leave argv dangling.
// args is a copy owned by this call, so the pointers hold until the parser returns.
bool parse(std::vector<std::string> args, GangOptions& options, std::string& error) {
  args.insert(args.begin(), "varnix-gang");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parse_gang_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(GangOptions, TakesItsOwnAndHandsTheRestOnInOrder) {
  GangOptions options;
  std::string error;
  // The gang's own options are mixed in between varnix's on purpose, to show that taking some out
  // keeps the order of those left.
  ASSERT_TRUE(parse(
      {"--port=/dev/ttyUSB0", "FIRM.HEX", "-q", "--retry=2", "--port=/dev/ttyUSB1", "--reset=dtr",
       "--reset-ms=50", "--verify", "--repeat", "--report=+runs.jsonl", "-r19200"},
      options, error))
      << error;
  EXPECT_THAT(options.ports, ElementsAre("/dev/ttyUSB0", "/dev/ttyUSB1"));
  EXPECT_EQ(options.retries, 2);
  EXPECT_TRUE(options.repeat);
  EXPECT_TRUE(options.verify);
  EXPECT_EQ(options.reset, "dtr");
  // The leading + of --report=+runs.jsonl is a marker and not part of the name, so it is gone from
  // the stored file name.
  EXPECT_EQ(options.report_file, "runs.jsonl");
  // --reset goes on to varnix, which resets each board; --verify the gang adds itself.
  EXPECT_THAT(options.varnix_args,
              ElementsAre("FIRM.HEX", "-q", "--reset=dtr", "--reset-ms=50", "-r19200"));
}

// The retry policy: the line's failures by default, the listed ones when
// listed; a bad board is never tried again unless it is listed.
TEST(GangOptions, RetriesTheFailuresThePolicyNames) {
  using varnix::FailureKind;
  GangOptions defaults;
  EXPECT_TRUE(retried(defaults, FailureKind::NoAnswer));
  EXPECT_TRUE(retried(defaults, FailureKind::LostLine));
  // A failure of unknown kind is tried again by default, but not once a list is given, as the last
  // check on `listed` shows.
  EXPECT_TRUE(retried(defaults, std::nullopt));
  EXPECT_FALSE(retried(defaults, FailureKind::VerifyMismatch));
  EXPECT_FALSE(retried(defaults, FailureKind::EraseFailed));
  GangOptions listed;
  std::string error;
  // --retry-on replaces the default set instead of adding to it: LostLine is retried by default
  // and no longer is here, because the list leaves it out.
  ASSERT_TRUE(
      parse({"--retry=2", "--retry-on=verify-mismatch,no-answer", "--stop-after=3"}, listed, error))
      << error;
  EXPECT_TRUE(retried(listed, FailureKind::VerifyMismatch));
  EXPECT_TRUE(retried(listed, FailureKind::NoAnswer));
  EXPECT_FALSE(retried(listed, FailureKind::LostLine));
  EXPECT_FALSE(retried(listed, std::nullopt));
  EXPECT_EQ(listed.stop_after, 3);
  // A kind must be named in full, so "verify" does not stand for verify-mismatch. A trailing comma
  // leaves an empty name, which is refused too, and --stop-after does not accept 0.
  for (const char* bad : {"--retry-on=verify", "--retry-on=no-answer,", "--stop-after=0",
                          "--stop-after=x", "--retry-on"}) {
    GangOptions options;
    EXPECT_FALSE(parse({bad}, options, error)) << bad;
  }
}

// Without --reset, or with --reset=key, the operator is asked; with rts or none there is nothing
// to ask for.
TEST(GangOptions, AsksForAResetOnlyWhenTheBoardsNeedOne) {
  for (const auto& [args, asks] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"FIRM.HEX"}, true},
           {{"--reset=rts", "FIRM.HEX"}, false},
           {{"--reset=none", "FIRM.HEX"}, false},
           {{"--reset=key", "FIRM.HEX"}, true}}) {
    GangOptions options;
    std::string error;
    ASSERT_TRUE(parse(args, options, error));
    EXPECT_EQ(asks_for_reset(options), asks) << args.back();
  }
}

TEST(GangOptions, NoVerifyTurnsTheCheckOff) {
  GangOptions options;
  std::string error;
  ASSERT_TRUE(parse({"--no-verify", "FIRM.HEX"}, options, error));
  EXPECT_FALSE(options.verify);
}

TEST(GangOptions, ReadsUsbIdentities) {
  const auto match = parse_usb_match("0403:6001:A10");
  ASSERT_TRUE(match);
  // Both numbers are read as hexadecimal without a 0x prefix: "0403" is 0x0403, which is 1027 in
  // decimal, not 403.
  EXPECT_EQ(match->vid, 0x0403);
  EXPECT_EQ(match->pid, 0x6001);
  EXPECT_EQ(match->serial_prefix, "A10");
  // Upper and lower case digits may be mixed, and leaving out the third part gives an empty serial
  // prefix.
  EXPECT_EQ(parse_usb_match("10c4:EA60")->serial_prefix, "");
  // Refused in turn: no product number, an empty one, five digits where at most four fit, and
  // letters that are not hexadecimal.
  EXPECT_FALSE(parse_usb_match("0403"));
  EXPECT_FALSE(parse_usb_match("0403:"));
  EXPECT_FALSE(parse_usb_match("04031:6001"));
  EXPECT_FALSE(parse_usb_match("xyz:6001"));
}

TEST(GangOptions, TakesLabelsAndTheColour) {
  GangOptions options;
  std::string error;
  ASSERT_TRUE(parse({"--labels=A1,A2,Б3", "--color=never", "FIRM.HEX"}, options, error)) << error;
  EXPECT_THAT(options.labels, ElementsAre("A1", "A2", "Б3"));
  EXPECT_EQ(options.color, ColorChoice::Never);
  // Parses into the same options again, so the later colour replaces Never. It also shows that
  // parsing succeeds with neither a port nor an image file on the line.
  ASSERT_TRUE(parse({"--color=always"}, options, error));
  EXPECT_EQ(options.color, ColorChoice::Always);
  // Letters may be Latin or Cyrillic, with digits, '-', '_' and '.' among them. The eight
  // characters of "Гнездо12" are accepted, while the eleven of "ЛЕВОЕГНЕЗДО" are not.
  for (const char* label : {"A1", "b-2", "x_y.z", "Гнездо12"}) EXPECT_TRUE(is_socket_label(label));
  for (const char* label : {"", "A 1", "/dev", "sim:a", "ЛЕВОЕГНЕЗДО", "a=b"})
    EXPECT_FALSE(is_socket_label(label)) << label;
}

TEST(GangOptions, TakesUnitsPerSocketAndPassesTheSerialOptionsOn) {
  GangOptions options;
  std::string error;
  ASSERT_TRUE(parse({"--unit=A1=SN=1", "--unit=B2=X", "--scan-units", "--allow-repeat",
                     "--serial=F000:le32", "--serial-state=sn.state", "FIRM.HEX"},
                    options, error))
      << error;
  // The label ends at the first '=', and the rest is the identifier, further '=' included:
  // "A1=SN=1" becomes A1 and SN=1. This is unambiguous because a label cannot contain '='.
  EXPECT_THAT(options.units, ElementsAre(std::pair<std::string, std::string>{"A1", "SN=1"},
                                         std::pair<std::string, std::string>{"B2", "X"}));
  EXPECT_TRUE(options.scan_units);
  EXPECT_TRUE(options.allow_repeat);
  EXPECT_THAT(options.varnix_args,
              ElementsAre("--serial=F000:le32", "--serial-state=sn.state", "FIRM.HEX"));
}

TEST(GangOptions, ColoursOnATerminalUnlessToldOtherwise) {
  // The terminal state and the two environment values are passed in as arguments, so the cases do
  // not depend on where the test runs. A null pointer stands for a variable that is not set.
  struct Case {
    ColorChoice choice;
    bool terminal;
    const char* no_color;
    const char* term;
    bool colour;
  };
  // Always and Never win over the surroundings; only Auto looks at them. Under Auto an empty
  // no_color counts as not set, so "" keeps the colour while "1" removes it, and a "dumb" terminal
  // gets none.
  for (const Case& c : {Case{ColorChoice::Auto, true, nullptr, "xterm", true},
                        Case{ColorChoice::Auto, false, nullptr, "xterm", false},
                        Case{ColorChoice::Auto, true, "1", "xterm", false},
                        Case{ColorChoice::Auto, true, "", "xterm", true},
                        Case{ColorChoice::Auto, true, nullptr, "dumb", false},
                        Case{ColorChoice::Always, false, "1", nullptr, true},
                        Case{ColorChoice::Never, true, nullptr, "xterm", false}})
    EXPECT_EQ(colour_wanted(c.choice, c.terminal, c.no_color, c.term), c.colour)
        << static_cast<int>(c.choice) << c.terminal << (c.no_color ? c.no_color : "-");
}

struct Refused {
  // Becomes the end of the test's name, so it has to be unique in the list and made of letters and
  // digits only, as GoogleTest requires.
  const char* name;
  const char* argument;
  const char* reason;
};
// GoogleTest finds this through the argument's namespace and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class GangRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(GangRefuses, BeforeAnyBoardIsTouched) {
  GangOptions options;
  std::string error;
  // The port and the image file are acceptable by themselves, so the refusal must come from the
  // argument added last.
  EXPECT_FALSE(parse({"--port=/dev/ttyUSB0", "FIRM.HEX", GetParam().argument}, options, error));
  // Only a part of the message is matched, which leaves the rest of its wording free to change.
  EXPECT_THAT(error, HasSubstr(GetParam().reason));
}

// Some reasons quote the accepted form, such as --report=+FILE, so the operator sees how to
// correct the line. In BadLabel, "A1,,A3" splits into three labels and the empty middle one is
// named in the message as ''.
INSTANTIATE_TEST_SUITE_P(
    Options, GangRefuses,
    ::testing::Values(Refused{"ReportThatReplaces", "--report=runs.json", "--report=+FILE"},
                      Refused{"RecordsOnTheTablesOutput", "--report=+-", "the records need a file"},
                      Refused{"SharedTrace", "--trace=wire.txt", "one file for every board"},
                      Refused{"SharedSimFlash", "--sim-flash=b.bin", "one file for every board"},
                      Refused{"SharedProgress", "--progress=p.jsonl", "one file for every board"},
                      Refused{"OneUnitForEveryBoard", "--unit=SN1234", "--unit=LABEL=ID"},
                      Refused{"UnitWithoutId", "--unit=A1=", "--unit=LABEL=ID"},
                      Refused{"SocketOfItsOwn", "--socket=A1", "names each board's socket itself"},
                      Refused{"PortOfItsOwn", "--com2=/dev/ttyUSB3", "name them with --port"},
                      Refused{"RetryWord", "--retry=twice", "from 0 to 100"},
                      Refused{"RetryTooMany", "--retry=101", "from 0 to 100"},
                      Refused{"PortWithoutName", "--port=", "needs a value"},
                      Refused{"BadIdentity", "--match=FTDI", "VID:PID"},
                      Refused{"FlagWithValue", "--repeat=3", "takes no value"},
                      Refused{"BadLabel", "--labels=A1,,A3", "'' is no socket label"},
                      Refused{"BadColour", "--color=yes", "auto, always or never"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace gang
