// The README and the pages of docs/: every link between them leads to a file
// that is there and to a heading that the file has, each page has its
// contents and is linked from the README, and the README stays short with
// its two commands at the top.

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/shell.h"

namespace varnix::install {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Checks the Markdown pages by reading them as text, with no Markdown parser. The link test takes
// each page from pages(), lets links_on() pull the targets out of prose_lines(), and looks a
// target's fragment up in the set that anchors() builds from the headings of the page it leads to.
// The other tests compare the README's links and wording with fixed expectations. The helpers
// share no state but this source root, so the tests can run in any order.
const fs::path source(VARNIX_SOURCE_DIR);

struct Link {
  fs::path page;  // the page the link is on
  // Counted from 1, for the failure message.
  int line;
  std::string target;
};

// The page's lines outside fenced code, with inline code blanked out.
std::vector<std::string> prose_lines(const std::string& text) {
  // One entry per input line, an empty one for a fence or a line inside it, so that index n stays
  // line n + 1 of the page.
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) fenced = !fenced;
    // The second test catches the closing fence, for which the toggle has just cleared the flag.
    if (fenced || line.starts_with("```")) {
      lines.emplace_back();
      continue;
    }
    // Starts anew on each line: a backtick without a partner blanks the rest of its own line and
    // no more.
    bool code = false;
    for (char& ch : line) {
      if (ch == '`') code = !code;
      if (code || ch == '`') ch = ' ';
    }
    lines.push_back(line);
  }
  return lines;
}

// The anchor a heading gets: lower case, punctuation dropped, blanks made
// hyphens; a repeated one gets -1, -2, ...
std::string slug(std::string heading) {
  std::string out;
  for (char ch : heading) {
    const auto byte = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are kept so that UTF-8 letters in a heading survive. The cast to unsigned
    // char matters, as isalnum and tolower are undefined for negative values.
    if (byte >= 0x80 || std::isalnum(byte) || ch == '-' || ch == '_') {
      out += static_cast<char>(std::tolower(byte));
    } else if (ch == ' ') {
      // One hyphen for each blank, with no merging: "a & b" loses the "&" and gives "a--b".
      out += '-';
    }
  }
  return out;
}

std::set<std::string> anchors(const fs::path& page) {
  std::set<std::string> found;
  std::map<std::string, int> seen;
  std::istringstream in(slurp(page));
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) fenced = !fenced;
    // A "#" line inside a fence is a shell comment or the like, not a heading.
    if (fenced || !line.starts_with("#")) continue;
    const std::size_t text = line.find_first_not_of('#');
    // A blank must follow the run of "#": "## Contents" passes, "#tag" and a bare "##" do not.
    if (text == std::string::npos || line[text] != ' ') continue;
    std::string heading = line.substr(text + 1);
    std::erase(heading, '`');
    const std::string base = slug(heading);
    // Holds the count before this heading: the first "Notes" gives 0 and stays "notes", the second
    // gives 1 and becomes "notes-1".
    const int repeat = seen[base]++;
    found.insert(repeat == 0 ? base : base + "-" + std::to_string(repeat));
  }
  return found;
}

std::vector<Link> links_on(const fs::path& page) {
  std::vector<Link> links;
  const std::vector<std::string> lines = prose_lines(slurp(page));
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    // Finds the joint between a link's text and its target, so pictures, written "![...](...)",
    // are collected too. Both halves must stand on one line.
    for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      // The target ends at the first ")", so one that holds parentheses itself would be cut short.
      const std::size_t end = line.find(')', at + 2);
      if (end == std::string::npos) continue;
      links.push_back({page, static_cast<int>(n + 1), line.substr(at + 2, end - at - 2)});
    }
  }
  return links;
}

std::vector<fs::path> pages() {
  std::vector<fs::path> found{source / "README.md"};
  // Looks at docs/ itself, not at folders below it, and in no fixed order.
  for (const auto& entry : fs::directory_iterator(source / "docs"))
    if (entry.path().extension() == ".md") found.push_back(entry.path());
  return found;
}

bool is_external(const std::string& target) {
  // These are skipped, so the test needs no network.
  return target.starts_with("http://") || target.starts_with("https://") ||
         target.starts_with("mailto:");
}

TEST(Docs, EveryLinkBetweenThePagesLeadsToAFileAndAHeadingThatAreThere) {
  int checked = 0;
  for (const fs::path& page : pages()) {
    for (const Link& link : links_on(page)) {
      if (is_external(link.target)) continue;
      const std::size_t hash = link.target.find('#');
      const std::string file = link.target.substr(0, hash);
      // A bare "#heading" points into its own page; other targets are relative to the folder of
      // the page, so "../README.md" in docs/ becomes the README at the root.
      const fs::path target = file.empty() ? page : (page.parent_path() / file).lexically_normal();
      const std::string where =
          page.filename().string() + ":" + std::to_string(link.line) + ": (" + link.target + ")";
      ++checked;
      if (!fs::exists(target)) {
        ADD_FAILURE() << where << " leads to " << target << ", which is not there";
        continue;
      }
      if (hash == std::string::npos) continue;
      const std::string anchor = link.target.substr(hash + 1);
      EXPECT_TRUE(anchors(target).contains(anchor))
          << where << ": " << target.filename() << " has no heading #" << anchor;
    }
  }
  // Without a lower bound the test would pass if links_on() found nothing.
  EXPECT_GT(checked, 20) << "the pages link to one another";
}

TEST(Docs, EachPageHasItsContentsAndIsLinkedFromTheReadme) {
  std::set<std::string> linked;
  // The fragment is cut off, so "docs/a.md#b" counts as a link to "docs/a.md".
  for (const Link& link : links_on(source / "README.md"))
    linked.insert(link.target.substr(0, link.target.find('#')));
  for (const fs::path& page : pages()) {
    if (page.filename() == "README.md") continue;
    const std::string name = "docs/" + page.filename().string();
    EXPECT_TRUE(linked.contains(name)) << name << " is not linked from the README";
    EXPECT_THAT(slurp(page), HasSubstr("\n## Contents\n\n- [")) << name;
  }
  EXPECT_GE(linked.size(), 4u);
}

TEST(Docs, TheReadmeIsShortWithItsTwoCommandsAtTheTop) {
  const std::string readme = slurp(source / "README.md");
  EXPECT_LT(std::count(readme.begin(), readme.end(), '\n'), 300);
  EXPECT_TRUE(readme.starts_with("# VARNIX\n\n```sh\nscripts/demo "));
  // The opening fence is 6 characters long, hence the 6 in the offsets below.
  const std::size_t first = readme.find("```sh\n");
  const std::size_t end = readme.find("```\n", first + 6);
  std::istringstream commands(readme.substr(first + 6, end - first - 6));
  std::vector<std::string> words;
  // 12 is the length of both script names, so arguments are ignored, while an extra line in the
  // block adds a word and fails the comparison.
  for (std::string line; std::getline(commands, line);) words.push_back(line.substr(0, 12));
  EXPECT_EQ(words, (std::vector<std::string>{"scripts/demo", "scripts/test"}));
}

// A heading's anchor as the pages' links spell it.
TEST(Docs, AnchorsAreTheHeadingsLowerCasedWithoutPunctuation) {
  EXPECT_EQ(slug("Many boards at once: varnix-gang"), "many-boards-at-once-varnix-gang");
  EXPECT_EQ(slug("What the adapter's latency costs, and what VARNIX does about it"),
            "what-the-adapters-latency-costs-and-what-varnix-does-about-it");
  EXPECT_EQ(slug("The run's progress, for a program that drives VARNIX"),
            "the-runs-progress-for-a-program-that-drives-varnix");
}

}  // namespace
}  // namespace varnix::install
