// The manual pages stay true to the programs: every option that a help text
// lists is in the page, and the pages format without a warning.

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "tests/install/shell.h"

namespace varnix::install {
namespace {

namespace fs = std::filesystem;

fs::path page(const std::string& name) { return fs::path(VARNIX_SOURCE_DIR) / "man" / name; }

// The page's text with roff's escapes for "-" and fonts taken out, so that
// "\-\-com1=" and "\fB\-t\fR" read as typed.
std::string page_text(const std::string& name) {
  std::string text = slurp(page(name));
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  // Alternating-font macros (.BR a b) join their words.
  std::string joined;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    static const std::regex alternating(R"(^\.(BR|RB|BI|IB|IR|RI) (.*)$)");
    std::smatch m;
    if (std::regex_match(line, m, alternating)) {
      std::string words = std::regex_replace(m[2].str(), std::regex(R"(" ")"), "");
      words = std::regex_replace(words, std::regex(R"(\s+|")"), "");
      joined += words + "\n";
    } else {
      joined += line + "\n";
    }
  }
  return joined;
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[1].str());
  return found;
}

std::string help(const std::string& command) { return shell(command).out; }

// The tags of the page's .TP items, as their lines read once the macro is off.
std::vector<std::string> item_tags(const std::string& text) {
  std::vector<std::string> tags;
  std::istringstream lines(text);
  bool tag_next = false;
  for (std::string line; std::getline(lines, line);) {
    if (tag_next) tags.push_back(std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), ""));
    tag_next = line.starts_with(".TP");
  }
  return tags;
}

// A short option must be the head of an item of its own, not a part of
// some other word.
void expect_items_in_page(const std::set<std::string>& names, const std::string& page_name) {
  const std::vector<std::string> tags = item_tags(page_text(page_name));
  for (const std::string& name : names) {
    EXPECT_TRUE(std::any_of(tags.begin(), tags.end(),
                            [&](const std::string& tag) { return tag.starts_with(name); }))
        << name << " has no item in " << page_name;
  }
}

void expect_in_page(const std::set<std::string>& names, const std::string& page_name) {
  const std::string text = page_text(page_name);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_NE(text.find(name), std::string::npos) << name << " is not in " << page_name;
  }
}

// Long options, and the faults of the simulated board, as the help texts list them.
std::set<std::string> long_options(const std::string& text) {
  std::set<std::string> names = matches(text, std::regex(R"((--[a-z0-9][a-z0-9-]*=?))"));
  // A fault with its value as written: reset=N, stuck-bit=ADDR:MASK.
  for (const std::string& fault : matches(text, std::regex(R"(\n    ([a-z][a-z-]*(=[A-Z:]+)?) )")))
    names.insert(fault);
  return names;
}

TEST(Manual, VarnixPageHasEveryHostOption) {
  const std::set<std::string> names = long_options(help("'" VARNIX_BINARY "' --help"));
  EXPECT_THAT(names, ::testing::IsSupersetOf(
                         {"--com1=", "--trace=", "--version", "--help", "stuck-bit=ADDR:MASK"}));
  expect_in_page(names, "varnix.1");
}

TEST(Manual, VarnixPageHasEveryOptionOfTheUsageText) {
  // " -p[1..4|a]..." and the like: the letters at the start of the usage lines.
  std::set<std::string> names =
      matches(help("'" VARNIX_BINARY "' -h"), std::regex(R"(\n (-[a-z]))"));
  EXPECT_EQ(names.size(), 12U);
  // The letters the usage text leaves out.
  names.insert("-g");
  names.insert("-m");
  expect_items_in_page(names, "varnix.1");
}

TEST(Manual, BoardPageHasEveryOption) {
  const std::set<std::string> names =
      long_options(help(quoted(build_dir() / "varnix-board") + " --help"));
  EXPECT_THAT(names, ::testing::IsSupersetOf({"--flash=", "--fault=", "silent", "reset=N",
                                              "stuck-bit=ADDR:MASK", "--reset-line="}));
  expect_in_page(names, "varnix-board.1");
}

TEST(Manual, GangPageHasEveryOption) {
  const std::set<std::string> names =
      long_options(help("'" + (build_dir() / "varnix-gang").string() + "' --help"));
  EXPECT_THAT(names, ::testing::IsSupersetOf({"--port=", "--match=", "--retry=", "--repeat"}));
  expect_in_page(names, "varnix-gang.1");
}

// Every key of the example profile, and of the tables a profile may hold.
TEST(Manual, ProfilePageHasEveryKey) {
  const std::string example = slurp(fs::path(VARNIX_SOURCE_DIR) / "examples" / "station.toml");
  std::set<std::string> keys = matches(example, std::regex(R"(\n#? ?([a-z_0-9]+) = )"));
  for (const char* key :
       {"work_order", "operator", "report",    "retry",      "stop_after", "attempts",
        "on",         "offset",   "start",     "address",    "label",      "port",
        "glob",       "usb",      "verify",    "reset",      "after",      "strict",
        "skip_same",  "[loader]", "[[input]]", "[[socket]]", "[options]"})
    keys.insert(key);
  EXPECT_THAT(keys, ::testing::IsSupersetOf({"product", "stop_after", "file", "sha256"}));
  expect_in_page(keys, "varnix-profile.5");
}

// The long options that a help text's items name, in their name column
// ("  --report=FILE, --report=+FILE" names one).
std::set<std::string> help_items(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  --")) continue;
    const std::string label = line.substr(0, line.find("   "));
    for (const std::string& name : matches(label, std::regex(R"((--[a-z0-9][a-z0-9-]*))")))
      names.insert(name);
  }
  return names;
}

// The long options that the items of a section of the page name in their tags.
std::set<std::string> page_items(const std::string& page_name, const std::string& section) {
  const std::string text = page_text(page_name);
  const std::size_t start = text.find("\n.SH " + section + "\n");
  EXPECT_NE(start, std::string::npos) << section;
  const std::size_t end = text.find("\n.SH ", start + 1);
  std::set<std::string> names;
  for (const std::string& tag : item_tags(text.substr(start, end - start))) {
    for (const std::string& name : matches(tag, std::regex(R"((--[a-z0-9][a-z0-9-]*))")))
      names.insert(name);
  }
  return names;
}

// Every option that --help lists has its item in the page, and every item
// of the page's options is an option that --help lists.
TEST(Manual, EachProgramsHelpAndPageNameTheSameOptions) {
  struct Program {
    std::string command;
    std::string page;
    std::string section;
  };
  const Program programs[] = {
      {"'" VARNIX_BINARY "' --help", "varnix.1", "HOST OPTIONS"},
      {quoted(build_dir() / "varnix-board") + " --help", "varnix-board.1", "OPTIONS"},
      {quoted(build_dir() / "varnix-gang") + " --help", "varnix-gang.1", "GANG OPTIONS"},
  };
  for (const Program& program : programs) {
    const std::set<std::string> in_help = help_items(help(program.command));
    EXPECT_GE(in_help.size(), 10U) << program.page;
    EXPECT_EQ(in_help, page_items(program.page, program.section)) << program.page;
  }
}

TEST(Manual, PagesFormatWithoutWarnings) {
  if (shell("command -v groff").exit_code != 0) GTEST_SKIP() << "groff is not installed";
  for (const char* name : {"varnix.1", "varnix-board.1", "varnix-gang.1", "varnix-profile.5"}) {
    const Shell run = shell("groff -k -man -Tutf8 -ww -z '" + page(name).string() + "'");
    EXPECT_EQ(run.exit_code, 0) << name;
    EXPECT_EQ(run.out, "") << name;
  }
}

TEST(Manual, PagesHaveTheirSections) {
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "HOST OPTIONS", "EXIT STATUS",
        "THE RESET BOX AND KEYS", "FILES", "EXAMPLES", "TROUBLESHOOTING"}) {
    EXPECT_NE(page_text("varnix.1").find(std::string(".SH ") + section), std::string::npos)
        << section;
  }
}

}  // namespace
}  // namespace varnix::install
