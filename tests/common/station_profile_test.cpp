// Station profiles: every key checked with its file and line, paths taken in
// the profile's folder, the job turned into the programs' own options, and
// the command line held off what the profile locks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "platform/host/sha256.h"
#include "programs/common/station_profile.h"
#include "tests/support/temp_directory.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The digest of the bytes that SetUp writes to PROD.HEX. The length of 5 leaves out the literal's
// closing zero, which is not in the file; text, length and SetUp have to change together.
const std::string image_hash =
    platform::sha256_hex(reinterpret_cast<const std::uint8_t*>("image"), 5);
// The same for ldr.bin, which serves both as the loader and, in one test, as a second input.
const std::string loader_hash =
    platform::sha256_hex(reinterpret_cast<const std::uint8_t*>("loader"), 6);

// Gives each test a fresh folder with the profile and the files it names in a "job" subfolder.
// Paths in the profile are relative to that subfolder, so a path resolved against the working
// directory or the temporary folder itself would not match.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = varnix::testing::make_temp_directory("varnix-profile");
    fs::create_directory(dir_ / "job");
    // The files have to exist before a profile is read, because reading refuses an input that is
    // not there.
    std::ofstream(dir_ / "job" / "PROD.HEX") << "image";
    std::ofstream(dir_ / "job" / "ldr.bin") << "loader";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call overwrites the same station.toml, so a test has one profile at a time and must read
  // it before writing the next. The unnamed stream closes at the end of its statement, which puts
  // the text on disk before the path is returned.
  fs::path write(const std::string& text) const {
    const fs::path file = dir_ / "job" / "station.toml";
    std::ofstream(file) << text;
    return file;
  }

  // A whole job, with `extra` put before its tables.
  static std::string job(const std::string& extra = "") {
    return "product = \"KVX-7\"\nwork_order = \"WO-113\"\n" + extra +
           "[loader]\nfile = \"ldr.bin\"\nsha256 = \"" + loader_hash +
           "\"\n"
           "[[input]]\nfile = \"PROD.HEX\"\nsha256 = \"" +
           image_hash + "\"\n";
  }

  fs::path dir_;
};

TEST_F(Profile, AJobIsReadWithItsPathsInTheProfilesFolder) {
  // Uses nearly every table at once, so that the argument list below shows both how each key is
  // turned into an option and in which order.
  const fs::path file = write(
      "product = \"KVX-7\"\nwork_order = \"WO-113\"\nstation = \"L2\"\noperator = \"ask\"\n"
      "report = \"records.jsonl\"\n"
      "retry = { attempts = 2, on = [\"no-answer\", \"lost-line\"] }\nstop_after = 3\n"
      "[loader]\nfile = \"ldr.bin\"\nsha256 = \"" +
      loader_hash +
      "\"\noffset = 0x0100\nstart = 0xF400\n"
      "[[input]]\nfile = \"PROD.HEX\"\nsha256 = \"" +
      image_hash +
      "\"\n"
      "[[input]]\nfile = \"ldr.bin\"\naddress = 0xC000\nsha256 = \"" +
      loader_hash +
      "\"\n"
      "[options]\nverify = false\nreset = \"dtr\"\nafter = \"reset\"\nstrict = true\n"
      "skip_same = true\n"
      "[[socket]]\nlabel = \"A1\"\nport = \"sim:a1.bin\"\n"
      "[[socket]]\nlabel = \"A2\"\nglob = \"/dev/serial/by-id/*A2*\"\n");
  StationProfile profile;
  std::string error;
  ASSERT_TRUE(read_station_profile(file, profile, error)) << error;
  // Paths with the host's separators; compared with "/" alone.
  const auto slashed = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  };
  const std::string job = slashed((dir_ / "job").string()) + "/";
  EXPECT_EQ(profile.operator_name, "ask");
  ASSERT_EQ(profile.sockets.size(), 2U);
  // Only the part after "sim:" is a path, so the folder goes in behind the prefix and not before
  // it.
  EXPECT_EQ(slashed(profile.sockets[0].port), "sim:" + job + "a1.bin");
  EXPECT_EQ(profile.sockets[1].glob, "/dev/serial/by-id/*A2*");
  std::vector<ProfileHash> hashes;
  // Besides the options, the call fills `hashes` with one entry per file to be checked: the two
  // inputs in their order, then the loader.
  std::vector<std::string> arguments = profile_arguments(profile, true, hashes);
  std::transform(arguments.begin(), arguments.end(), arguments.begin(), slashed);
  // ElementsAre compares the whole list, so an extra option fails as well as a missing one.
  // Addresses become bare hexadecimal: 0xC000 goes behind its file as ",C000", the loader's offset
  // 0x0100 as ",0100", and its start 0xF400 becomes -oF400. The sockets do not appear here; they
  // stay in profile.sockets.
  EXPECT_THAT(arguments,
              ElementsAre(job + "PROD.HEX", job + "ldr.bin,C000", "-s" + job + "ldr.bin,0100",
                          "-oF400", "--no-verify", "--reset=dtr", "--after=reset", "--strict",
                          "--skip-same", "--station=L2", "--product=KVX-7", "--work-order=WO-113",
                          "--operator=ask", "--report=+" + job + "records.jsonl", "--retry=2",
                          "--retry-on=no-answer,lost-line", "--stop-after=3"));
  ASSERT_EQ(hashes.size(), 3U);
  EXPECT_EQ(hashes[0].sha256, image_hash);
  EXPECT_EQ(hashes[0].origin, file.string() + ":15: input.sha256");
  EXPECT_TRUE(hashes[2].loader);
  // One varnix checks when told to, and has no sockets or retries.
  std::vector<ProfileHash> again;
  const auto one = profile_arguments(profile, false, again);
  EXPECT_EQ(std::count(one.begin(), one.end(), "--no-verify"), 0);
  // With the report as the last argument, the retry and stop-after options that followed it in the
  // gang's list are shown to be gone.
  EXPECT_EQ(slashed(one.back()), "--report=+" + job + "records.jsonl");
}

// [serial] becomes the serial options of every run, its state file in the
// profile's folder.
TEST_F(Profile, TheSerialTableGivesEachRunItsSerialOptions) {
  // The table's format, address, start and end are joined into one --serial option,
  // E000:ascii-dec:6:100-999, and the remaining keys follow as options of their own.
  const fs::path file =
      write(job("[serial]\nformat = \"ascii-dec:6\"\naddress = 0xE000\nstart = 100\nend = 999\n"
                "step = 2\nprefix = \"SN-\"\nstate = \"sn.state\"\non_fail = \"reuse\"\n"
                "overwrite = true\n"));
  StationProfile profile;
  std::string error;
  ASSERT_TRUE(read_station_profile(file, profile, error)) << error;
  ASSERT_TRUE(profile.serial);
  EXPECT_EQ(profile.serial->spec.prefix, "SN-");
  std::vector<ProfileHash> hashes;
  for (const bool gang : {true, false}) {
    const std::vector<std::string> arguments = profile_arguments(profile, gang, hashes);
    const auto at =
        std::find(arguments.begin(), arguments.end(), "--serial=E000:ascii-dec:6:100-999");
    // An assertion, because the lines below index from this position and must not do so from the
    // end of the list.
    ASSERT_NE(at, arguments.end());
    EXPECT_EQ(at[1], "--serial-state=" + (dir_ / "job" / "sn.state").lexically_normal().string());
    // The four options after the state file, in a fixed order. The "_" of on_fail becomes "-", and
    // overwrite = true becomes a flag without a value.
    EXPECT_THAT(std::vector<std::string>(at + 2, at + 6),
                ElementsAre("--serial-step=2", "--serial-prefix=SN-", "--serial-on-fail=reuse",
                            "--serial-overwrite"));
  }
  // A MAC range as text, as the firmware's engineers write it.
  ASSERT_TRUE(read_station_profile(
      write(job("[serial]\nformat = \"mac\"\naddress = 0xF000\nstate = \"sn\"\n"
                "start = \"02:AB:00:00:00:00\"\nend = \"02:AB:00:00:FF:FF\"\n")),
      profile, error))
      << error;
  // The same profile object is read into a second time, so the end has to come from the new table
  // and not from the 999 it held before.
  EXPECT_EQ(profile.serial->spec.end, 0x02AB0000FFFFu);
}

// Each mistake names the file, the line and the key, before anything else.
TEST_F(Profile, EveryKeyIsCheckedWithItsLine) {
  // `said` is compared only as the beginning of what follows the file name, so a message may go on
  // with more detail.
  struct Case {
    std::string text;
    std::string said;  // after "FILE:"
  };
  // Completes an input table whose mistake lies elsewhere, so that the missing hash is not what
  // gets reported.
  const std::string hash_line = "sha256 = \"" + image_hash + "\"\n";
  const Case cases[] = {
      {job("colour = \"red\"\n"), "3: colour: unknown key"},
      {job() + "[options]\nverify = \"yes\"\n", "10: options.verify: expected true or false"},
      {job() + "[options]\nveryfy = true\n", "10: options.veryfy: unknown key"},
      {job() + "[options]\nreset = \"dsr\"\n",
       "10: options.reset: expected one of key, none, dtr, rts, !dtr, !rts, not 'dsr'"},
      {job("stop_after = 0\n"), "3: stop_after: expected a whole number from 1 to 1000"},
      {job("retry = { attempts = 2, on = [\"verify\"] }\n"),
       "3: retry.on: 'verify' is no failure kind"},
      {job("retry = { on = [\"host\"] }\n"), "3: retry: needs attempts = N"},
      {job() + "[[input]]\nfile = \"GONE.HEX\"\n" + hash_line,
       "10: input.file: " + (dir_ / "job" / "GONE.HEX").string() + ": no such file"},
      {job() + "[[input]]\nfile = \"PROD.HEX\"\n", "9: input: needs sha256"},
      {job() + "[[input]]\nfile = \"PROD.HEX\"\nsha256 = \"abc\"\n",
       "11: input.sha256: expected 64 hexadecimal digits"},
      {job() + "[[input]]\nfile = \"PROD.HEX\"\naddress = 0x10000\n" + hash_line,
       "11: input.address: expected an address from 0x0000 to 0xFFFF"},
      {job() + "[[input]]\nfile = 7\n" + hash_line, "10: input.file: expected a text in quotes"},
      {job() + "[[socket]]\nlabel = \"A1\"\n", "9: socket: needs one of port, glob or usb"},
      {job() + "[serial]\nstart = 1\n", "9: serial: needs format, address and state"},
      {job() + "[serial]\nformat = \"le64\"\naddress = 0xF000\nstate = \"sn\"\n",
       "10: serial.format: unknown serial number format 'le64'"},
      {job() + "[serial]\nformat = \"le16\"\naddress = 0xF000\nstate = \"sn\"\nend = 70000\n",
       "9: serial: the number 70000 does not fit the format"},
      {job() + "[serial]\nformat = \"le32\"\naddress = 0xF000\nstate = \"sn\"\nstep = 0\n",
       "9: serial: the step must be"},
      {job() +
           "[serial]\nformat = \"le32\"\naddress = 0xF000\nstate = \"sn\"\non_fail = \"keep\"\n",
       "13: serial.on_fail: expected one of skip, reuse"},
      {job() + "[serial]\nformat = \"le32\"\naddress = 0xF000\nstate = \"sn\"\nnext = 4\n",
       "13: serial.next: unknown key"},
      {"[[input]]\nfile = \"PROD.HEX\"\n" + hash_line, "1: loader: names no loader"},
      {job() + "product = \"twice\"\n", "9: "},  // TOML's own words for a key set twice
      {job() + "[options\n", "9: "},
  };
  for (const Case& c : cases) {
    const fs::path file = write(c.text);
    StationProfile profile;
    std::string error;
    EXPECT_FALSE(read_station_profile(file, profile, error)) << c.text;
    // The message has to begin with FILE:LINE, so a text that merely contains the right words
    // somewhere does not pass.
    EXPECT_THAT(error, StartsWith(file.string() + ":" + c.said)) << c.text;
  }
}

TEST_F(Profile, PublishingGoesToTheGangWithItsFilesInTheProfilesFolder) {
  // Only the password's file is named in the profile, never the password. That path and the CA
  // file's are relative, so both must come out in the job folder, while the broker's URL passes
  // through unchanged.
  const fs::path file =
      write(job() +
            "[publish]\nurl = \"mqtt://broker.plant/line4\"\nprogress = true\nuser = \"st-1\"\n"
            "password_file = \"broker.pw\"\ncafile = \"ca.pem\"\n");
  StationProfile profile;
  std::string error;
  ASSERT_TRUE(read_station_profile(file, profile, error)) << error;
  std::vector<ProfileHash> hashes;
  const std::vector<std::string> gang = profile_arguments(profile, true, hashes);
  const fs::path folder = dir_ / "job";
  // The publishing options are the last five of the gang's list here. An option added behind them
  // for this profile would shift the range.
  EXPECT_THAT(std::vector<std::string>(gang.end() - 5, gang.end()),
              ElementsAre("--publish=mqtt://broker.plant/line4", "--publish-progress",
                          "--publish-user=st-1",
                          "--publish-password-file=" + (folder / "broker.pw").string(),
                          "--publish-cafile=" + (folder / "ca.pem").string()));
  // A single run gets none of these options, so the whole list is searched and not just its end.
  for (const std::string& arg : profile_arguments(profile, false, hashes))
    EXPECT_THAT(arg, ::testing::Not(StartsWith("--publish"))) << arg;
  for (const auto& [text, said] : std::vector<std::pair<std::string, std::string>>{
           {"[publish]\nurl = \"mqtt://b/p\"\npassword = \"s3cret\"\n",
            "11: publish.password: a password has no place in a profile"},
           {"[publish]\nprogress = true\n", "9: publish: names no broker"},
           {"[publish]\nurl = \"mqtt://b/p\"\nqos = 2\n", "11: publish.qos: unknown key"}}) {
    const fs::path bad = write(job() + text);
    StationProfile refused;
    EXPECT_FALSE(read_station_profile(bad, refused, error)) << text;
    EXPECT_THAT(error, StartsWith(bad.string() + ":" + said)) << text;
    // The refusal must not repeat the password's value, since error texts end up on screens and in
    // logs.
    EXPECT_THAT(error, ::testing::Not(HasSubstr("s3cret")));
  }
}

// The page belongs to the gang alone, so the option is the last in its list and absent from a
// single run's.
TEST_F(Profile, TheServeTableGivesTheGangItsPage) {
  StationProfile profile;
  std::string error;
  ASSERT_TRUE(
      read_station_profile(write(job() + "[serve]\naddress = \"0.0.0.0:8080\"\n"), profile, error))
      << error;
  std::vector<ProfileHash> hashes;
  const std::vector<std::string> gang = profile_arguments(profile, true, hashes);
  EXPECT_EQ(gang.back(), "--serve=0.0.0.0:8080");
  for (const std::string& arg : profile_arguments(profile, false, hashes))
    EXPECT_THAT(arg, ::testing::Not(StartsWith("--serve"))) << arg;
  // A port alone is allowed, but only as text in quotes: the number 8080 is refused just like the
  // word "web", which has no port in it.
  for (const auto& [text, said] : std::vector<std::pair<std::string, std::string>>{
           {"[serve]\naddress = \"web\"\n", "10: serve.address: expected PORT or HOST:PORT"},
           {"[serve]\naddress = 8080\n", "10: serve.address: expected"},
           {"[serve]\nport = 1\n", "10: serve.port: unknown key"}}) {
    const fs::path bad = write(job() + text);
    StationProfile refused;
    EXPECT_FALSE(read_station_profile(bad, refused, error)) << text;
    EXPECT_THAT(error, StartsWith(bad.string() + ":" + said)) << text << "\n" << error;
  }
}

TEST_F(Profile, SocketsOfTheirOwnAndTheirStartLinesGoToTheGang) {
  StationProfile profile;
  std::string error;
  // A1 names no start line and so goes by the station's "cts", while A2 sets its own. Only A2
  // therefore gets a second --start-line, with its label in front of the value.
  ASSERT_TRUE(read_station_profile(
      write(job() + "[options]\nsockets = \"own\"\nstart_line = \"cts\"\ndebounce_ms = 80\n"
                    "[[socket]]\nlabel = \"A1\"\nport = \"/dev/ttyUSB0\"\n"
                    "[[socket]]\nlabel = \"A2\"\nport = \"/dev/ttyUSB1\"\nstart_line = \"!dsr\"\n"),
      profile, error))
      << error;
  std::vector<ProfileHash> hashes;
  const std::vector<std::string> gang = profile_arguments(profile, true, hashes);
  // The station's line first, a socket's own after it: the later one wins.
  EXPECT_THAT(std::vector<std::string>(gang.end() - 3, gang.end()),
              ElementsAre("--sockets=own", "--start-line=cts", "--start-line=A2=!dsr"));
  // Looked for anywhere in the list, as it stands outside the three options compared above.
  EXPECT_THAT(gang, ::testing::Contains("--debounce-ms=80"));
  // One varnix waits for the station's switch itself; the sockets are the gang's.
  const std::vector<std::string> one = profile_arguments(profile, false, hashes);
  // The station's line is kept, but A2's own is dropped: with --start-line=cts last, no socket's
  // line can follow and override it.
  EXPECT_THAT(std::vector<std::string>(one.end() - 2, one.end()),
              ElementsAre("--debounce-ms=80", "--start-line=cts"));
  for (const std::string& arg : one) EXPECT_THAT(arg, ::testing::Not(StartsWith("--sockets")));
  // Choices and ranges are both checked: 20000 ms lies above the limit of 10000. The rts line is
  // refused because it is one the host drives, whereas a start line such as cts or dsr is one it
  // reads. A socket's own start_line is checked as well and reported on its line, 12.
  for (const auto& [text, said] : std::vector<std::pair<std::string, std::string>>{
           {"[options]\nsockets = \"each\"\n", "10: options.sockets: expected one of set, own"},
           {"[options]\nstart_line = \"rts\"\n", "10: options.start_line: expected one of key"},
           {"[options]\ndebounce_ms = 20000\n",
            "10: options.debounce_ms: expected a whole number from 0 to 10000"},
           {"[[socket]]\nlabel = \"A1\"\nport = \"/dev/ttyUSB0\"\nstart_line = 1\n",
            "12: socket.start_line: expected"}}) {
    const fs::path bad = write(job() + text);
    StationProfile refused;
    EXPECT_FALSE(read_station_profile(bad, refused, error)) << text;
    EXPECT_THAT(error, StartsWith(bad.string() + ":" + said)) << text << "\n" << error;
  }
}

// With no file there is no line to point to, so the message begins with the option that named the
// profile instead of FILE:LINE.
TEST_F(Profile, AMissingProfileIsSaidAsSuch) {
  StationProfile profile;
  std::string error;
  EXPECT_FALSE(read_station_profile(dir_ / "none.toml", profile, error));
  EXPECT_EQ(error, "--profile: " + (dir_ / "none.toml").string() + ": no such file");
}

// What would change what is programmed is refused; the station's wiring and
// the record's texts are not.
TEST(LockedMode, RefusesWhatChangesTheJobAndNothingElse) {
  // Each pair holds an argument and whether it must be refused. Both --verify and --no-verify are
  // refused: even an option that might agree with the profile may not be given beside it.
  const std::pair<std::string, bool> cases[] = {{"OTHER.HEX", true},
                                                {"/abs/OTHER.HEX,C000", true},
                                                {"-sldr.bin", true},
                                                {"-o100", true},
                                                {"-w", true},
                                                {"-t", true},
                                                {"--verify", true},
                                                {"--no-verify", true},
                                                {"--reset=none", true},
                                                {"--reset-ms=50", true},
                                                {"--after=reset", true},
                                                {"--lock=" + image_hash, true},
                                                {"--hex-lenient", true},
                                                {"--compare", true},
                                                {"--serial=F000:le32", true},
                                                {"--port=A1=sim:x", false},
                                                {"--repeat", false},
                                                {"--operator=Ivanov", false},
                                                {"--clock=virtual", false},
                                                {"-q", false},
                                                {"-r9600", false},
                                                {"--report=+r.jsonl", false}};
  for (const auto& [argument, refused] : cases) {
    // The allowed --repeat comes first, so the check has to look at every argument and not stop at
    // the first.
    const auto why = locked_mode_refusal({"--repeat", argument});
    EXPECT_EQ(why.has_value(), refused) << argument;
    if (why) {
      // The reason has to open with the offending argument and not with the --repeat before it,
      // and to name --unlock as the way to lift the lock.
      EXPECT_THAT(*why, StartsWith(argument + ": "));
      EXPECT_THAT(*why, HasSubstr("--unlock"));
    }
  }
}

// The two profile options are removed from `args` and the others keep their order, so what parses
// the command line afterwards never meets them.
TEST(ProfileOptions, AreTakenOutOnceEach) {
  std::vector<std::string> args{"--profile=a.toml", "X.HEX", "--unlock", "-q"};
  std::optional<fs::path> file;
  bool unlock = false;
  std::string error;
  ASSERT_TRUE(take_profile_options(args, file, unlock, error)) << error;
  EXPECT_EQ(file, fs::path("a.toml"));
  EXPECT_TRUE(unlock);
  EXPECT_THAT(args, ElementsAre("X.HEX", "-q"));
  // Refused are a profile named twice, one with an empty name, one with no value at all, and a
  // value given to --unlock, which is a plain flag. `bad` is a copy because the function edits the
  // list it is given.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--profile=a", "--profile=b"},
                                       {"--profile="},
                                       {"--profile"},
                                       {"--unlock=yes"}}) {
    // Made anew for each case, so that a file stored by one bad list cannot count as the first
    // --profile of the next.
    std::optional<fs::path> none;
    EXPECT_FALSE(take_profile_options(bad, none, unlock, error)) << bad.front();
  }
}

}  // namespace
}  // namespace varnix
