/*
 * Reads a station's TOML profile and turns it into command line arguments. profile_command_line
 * drives the rest: it takes --profile and --unlock out of the typed arguments, has the file parsed
 * and checked section by section, looks through the remaining arguments for ones that clash with a
 * locked job, and spells the profile out as options. The result is the program's name, the
 * profile's arguments and then the typed ones. The expected file hashes travel beside the
 * arguments in a list of their own. Failures come back as false with a text, which for a bad key
 * names the file, line and key.
 */
#include "programs/common/station_profile.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/host/sha256.h"
#include "platform/types/modem_status.h"
#include "programs/common/serve_address.h"
#include "programs/common/vocabulary.h"

// Parse errors as values: no exception crosses the reader.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace varnix {
namespace {

namespace fs = std::filesystem;

// The upper bounds for retry.attempts and stop_after. Their lower bounds differ: 0 attempts is
// accepted, while stop_after starts at 1.
constexpr int most_retries = 100;
constexpr int most_failures_in_a_row = 1000;

// A 16-bit value has at most four digits, so the buffer holds it with its end mark. 0x1F becomes
// "001F".
std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// Checks a parsed profile and fills a StationProfile from it. Each section has a member function
// that returns false once fail() has set the error, and the first failure ends the reading. Most
// values go straight into the profile, so after a failure it may be half filled and must not be
// used.
class Reader {
 public:
  Reader(StationProfile& profile, std::string& error) : profile_(profile), error_(error) {
    // The name and folder are copied here, so profile.file must be set before a Reader is made.
    name_ = profile.file.string();
    folder_ = profile.file.parent_path();
  }

  // Looks each top-level key up in a table of member functions. No section's function relies on
  // another having run, so the order in which the keys come does not matter; a new section must
  // keep to that or be checked after the loop.
  bool read(const toml::table& top) {
    using Section = bool (Reader::*)(const toml::node&, const std::string&);
    static const std::pair<std::string_view, Section> sections[] = {
        {"product", &Reader::product},       {"work_order", &Reader::work_order},
        {"station", &Reader::station},       {"operator", &Reader::operator_name},
        {"report", &Reader::report},         {"retry", &Reader::retry},
        {"stop_after", &Reader::stop_after}, {"loader", &Reader::loader},
        {"input", &Reader::inputs},          {"socket", &Reader::sockets},
        {"options", &Reader::options},       {"publish", &Reader::publish},
        {"serial", &Reader::serial},         {"serve", &Reader::serve},
    };
    for (auto&& [key, node] : top) {
      const std::string name(key.str());
      const Section* found = nullptr;
      for (const auto& [section, reader] : sections) {
        // `reader` refers to the element of the static table, so the pointer stays good after the
        // loop.
        if (section == name) found = &reader;
      }
      if (!found) return unknown(key, "");
      if (!(this->**found)(node, name)) return false;
    }
    if (profile_.inputs.empty())
      return fail(1, "input", "names no input file ([[input]] file = ...)");
    // The loader is part of the job, as the image is.
    if (!profile_.loader) return fail(1, "loader", "names no loader ([loader] file = ...)");
    return true;
  }

 private:
  ProfilePlace place(int line, const std::string& key) const { return {name_, line, key}; }

  // Always returns false, so that a check can report and leave in one statement. The text reads
  // like "a.toml:12: input.file: is empty".
  bool fail(int line, const std::string& key, const std::string& why) {
    error_ = place(line, key).text() + ": " + why;
    return false;
  }
  bool fail(const toml::node& node, const std::string& key, const std::string& why) {
    return fail(line_of(node), key, why);
  }
  static int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

  // A key inside a section is named with it, as in "retry.count"; the line is the key's own, not
  // its value's.
  bool unknown(const toml::key& key, const std::string& section) {
    const std::string name =
        section.empty() ? std::string(key.str()) : section + "." + std::string(key.str());
    return fail(static_cast<int>(key.source().begin.line), name, "unknown key");
  }

  // Every key of `table` is one of `known`.
  bool only(const toml::table& table, std::initializer_list<std::string_view> known,
            const std::string& section) {
    for (auto&& [key, node] : table) {
      bool ok = false;
      for (std::string_view name : known) ok = ok || name == key.str();
      if (!ok) return unknown(key, section);
    }
    return true;
  }

  // value_exact converts nothing, so a bare 12 is not taken as "12". An empty text is refused
  // here, which lets callers take an empty string of their own to mean that the key was absent.
  bool text(const toml::node& node, const std::string& key, std::string& out) {
    const auto value = node.value_exact<std::string>();
    if (!value) return fail(node, key, "expected a text in quotes");
    if (value->empty()) return fail(node, key, "is empty");
    out = *value;
    return true;
  }
  bool text(const toml::node& node, const std::string& key, std::optional<std::string>& out) {
    std::string value;
    if (!text(node, key, value)) return false;
    out = value;
    return true;
  }
  bool flag(const toml::node& node, const std::string& key, std::optional<bool>& out) {
    const auto value = node.value_exact<bool>();
    if (!value) return fail(node, key, "expected true or false");
    out = *value;
    return true;
  }
  // Both bounds are allowed values. A float such as 3.0 is refused, as value_exact takes integers
  // only.
  bool number(const toml::node& node, const std::string& key, std::int64_t low, std::int64_t high,
              std::int64_t& out) {
    const auto value = node.value_exact<std::int64_t>();
    if (!value || *value < low || *value > high)
      return fail(
          node, key,
          "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    out = *value;
    return true;
  }
  // number() has already set an error when it fails; the fail() here replaces it with one that
  // shows the bounds in hexadecimal.
  bool address(const toml::node& node, const std::string& key, std::optional<std::uint16_t>& out) {
    std::int64_t value = 0;
    if (!node.is_integer() || !number(node, key, 0, 0xFFFF, value))
      return fail(node, key, "expected an address from 0x0000 to 0xFFFF");
    out = static_cast<std::uint16_t>(value);
    return true;
  }
  // Returns null with the error already set, so the caller only has to return false.
  const toml::table* table(const toml::node& node, const std::string& key) {
    const toml::table* t = node.as_table();
    if (!t) fail(node, key, "expected a table");
    return t;
  }

  // A path of the profile's: relative ones are taken in its folder.
  std::string path_of(const std::string& written) const {
    // With the profile in /line/a, "../img/x.hex" becomes /line/img/x.hex. The normalizing works
    // on the text alone and does not ask the disk. A profile named without a folder leaves its
    // relative paths relative to the working directory.
    const fs::path path(written);
    if (path.is_absolute() || folder_.empty()) return path.lexically_normal().string();
    return (folder_ / path).lexically_normal().string();
  }

  bool product(const toml::node& node, const std::string& key) {
    return text(node, key, profile_.product);
  }
  bool work_order(const toml::node& node, const std::string& key) {
    return text(node, key, profile_.work_order);
  }
  bool station(const toml::node& node, const std::string& key) {
    return text(node, key, profile_.station);
  }
  bool operator_name(const toml::node& node, const std::string& key) {
    return text(node, key, profile_.operator_name);
  }
  bool report(const toml::node& node, const std::string& key) {
    std::string file;
    if (!text(node, key, file)) return false;
    profile_.report = path_of(file);
    return true;
  }

  bool retry(const toml::node& node, const std::string& key) {
    const toml::table* t = table(node, key);
    if (!t || !only(*t, {"attempts", "on"}, key)) return false;
    // Filled apart and stored at the end, so that a bad key leaves no half-read policy in the
    // profile.
    RetryPolicy policy;
    if (const toml::node* attempts = t->get("attempts")) {
      std::int64_t n = 0;
      if (!number(*attempts, key + ".attempts", 0, most_retries, n)) return false;
      policy.attempts = static_cast<int>(n);
    } else {
      return fail(node, key, "needs attempts = N");
    }
    if (const toml::node* on = t->get("on")) {
      const toml::array* kinds = on->as_array();
      if (!kinds) return fail(*on, key + ".on", "expected a list of failure kinds");
      // From here on the list is present even if it stays empty, which profile_arguments tells
      // apart from a profile without "on".
      policy.on.emplace();
      for (const toml::node& kind : *kinds) {
        std::string name;
        if (!text(kind, key + ".on", name)) return false;
        // The names are checked while the line is known, so a misspelt kind is reported at its
        // place in the profile.
        if (!failure_kind_named(name))
          return fail(kind, key + ".on",
                      "'" + name + "' is no failure kind (" + failure_kind_list() + ")");
        policy.on->push_back(name);
      }
    }
    profile_.retry = policy;
    return true;
  }

  bool stop_after(const toml::node& node, const std::string& key) {
    std::int64_t n = 0;
    if (!number(node, key, 1, most_failures_in_a_row, n)) return false;
    profile_.stop_after = static_cast<int>(n);
    return true;
  }

  // A file with its hash, both needed; the file must be there now.
  bool file_entry(const toml::table& t, const toml::node& at, const std::string& section,
                  ProfileFile& file) {
    const toml::node* name = t.get("file");
    if (!name) return fail(at, section, "needs file = \"NAME\"");
    std::string written;
    if (!text(*name, section + ".file", written)) return false;
    file.path = path_of(written);
    file.place = place(line_of(*name), section + ".file");
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be looked at counts as no
    // such file.
    if (!fs::is_regular_file(file.path, error))
      return fail(*name, section + ".file", file.path + ": no such file");
    const toml::node* hash = t.get("sha256");
    if (!hash) return fail(at, section, "needs sha256 = \"...\", the file's SHA-256");
    std::string typed;
    if (!text(*hash, section + ".sha256", typed)) return false;
    // From here on the hash is in the form sha256_text gives, not as it was typed.
    const auto digits = platform::sha256_text(typed);
    if (!digits) return fail(*hash, section + ".sha256", "expected 64 hexadecimal digits");
    file.sha256 = *digits;
    file.sha256_place = place(line_of(*hash), section + ".sha256");
    return true;
  }

  bool loader(const toml::node& node, const std::string& key) {
    const toml::table* t = table(node, key);
    if (!t || !only(*t, {"file", "sha256", "offset", "start"}, key)) return false;
    // The entry goes into the profile only after its file, hash and addresses have passed;
    // profile_.loader being set is also how read() knows that the section was there.
    ProfileFile file;
    if (!file_entry(*t, node, key, file)) return false;
    if (const toml::node* offset = t->get("offset")) {
      if (!address(*offset, key + ".offset", file.address)) return false;
    }
    if (const toml::node* start = t->get("start")) {
      if (!address(*start, key + ".start", profile_.loader_start)) return false;
    }
    profile_.loader = file;
    return true;
  }

  // A single-bracket [input] is a table and not an array, so it ends here with a message that
  // shows the double brackets.
  const toml::array* tables(const toml::node& node, const std::string& key) {
    const toml::array* list = node.as_array();
    if (!list || !list->is_array_of_tables()) {
      fail(node, key, "expected tables: [[" + key + "]]");
      return nullptr;
    }
    return list;
  }

  bool inputs(const toml::node& node, const std::string& key) {
    const toml::array* list = tables(node, key);
    if (!list) return false;
    for (const toml::node& entry : *list) {
      // tables() has made sure that the entries are tables, so the pointer is not null.
      const toml::table& t = *entry.as_table();
      if (!only(t, {"file", "address", "sha256"}, key)) return false;
      ProfileFile file;
      if (!file_entry(t, entry, key, file)) return false;
      if (const toml::node* at = t.get("address")) {
        if (!address(*at, key + ".address", file.address)) return false;
      }
      profile_.inputs.push_back(file);
    }
    return true;
  }

  bool sockets(const toml::node& node, const std::string& key) {
    const toml::array* list = tables(node, key);
    if (!list) return false;
    for (const toml::node& entry : *list) {
      const toml::table& t = *entry.as_table();
      if (!only(t, {"label", "port", "glob", "usb", "start_line"}, key)) return false;
      ProfileSocket socket;
      socket.place = place(line_of(entry), key);
      const toml::node* label = t.get("label");
      if (!label) return fail(entry, key, "needs label = \"A1\"");
      if (!text(*label, key + ".label", socket.label)) return false;
      // Counts how many of port, glob and usb the entry names. Exactly one is needed: none gives
      // 0, port together with usb gives 2, and both are refused.
      int ways = 0;
      // The pointers lead into the local `socket`, so each text lands in the member of the same
      // name.
      for (auto [name, out] : {std::pair{"port", &socket.port}, std::pair{"glob", &socket.glob},
                               std::pair{"usb", &socket.usb}}) {
        const toml::node* value = t.get(name);
        if (!value) continue;
        ++ways;
        if (!text(*value, key + "." + name, *out)) return false;
      }
      if (ways != 1) return fail(entry, key, "needs one of port, glob or usb");
      if (const toml::node* line = t.get("start_line")) {
        if (!start_line(*line, key + ".start_line", socket.start_line)) return false;
      }
      // A simulated board's FLASH file is a path of the profile's.
      if (socket.port.starts_with("sim:")) socket.port = "sim:" + path_of(socket.port.substr(4));
      profile_.sockets.push_back(socket);
    }
    return true;
  }

  bool publish(const toml::node& node, const std::string& key) {
    const toml::table* t = table(node, key);
    if (!t) return false;
    // A password in a profile lies in the clear wherever the profile is copied.
    if (const toml::node* password = t->get("password"))
      return fail(*password, key + ".password",
                  "a password has no place in a profile: name its file in password_file");
    // This has to follow the password test: password is not in the list, so only() would answer it
    // with a bare "unknown key" and hide the advice.
    if (!only(*t, {"url", "progress", "user", "password_file", "cafile"}, key)) return false;
    StationProfile::Publish out;
    for (auto&& [name, value] : *t) {
      const std::string where = key + "." + std::string(name.str());
      std::optional<std::string> text_value;
      // progress is the one key here that is true or false; it is handled before text(), which
      // would refuse it.
      if (name == "progress") {
        if (!flag(value, where, out.progress)) return false;
        continue;
      }
      if (!text(value, where, text_value)) return false;
      if (name == "url") out.url = *text_value;
      if (name == "user") out.user = text_value;
      if (name == "password_file") out.password_file = path_of(*text_value);
      if (name == "cafile") out.cafile = path_of(*text_value);
    }
    // text() lets no empty value through, so an empty url means that the key was not there.
    if (out.url.empty()) return fail(node, key, "names no broker (url = \"mqtt://HOST/PREFIX\")");
    profile_.publish = out;
    return true;
  }

  // [serve] address = "HOST:PORT" (or a port alone): the station page.
  bool serve(const toml::node& node, const std::string& key) {
    const toml::table* t = table(node, key);
    if (!t || !only(*t, {"address"}, key)) return false;
    const toml::node* address = t->get("address");
    if (!address) return fail(node, key, "names no address (address = \"127.0.0.1:8080\")");
    std::optional<std::string> value;
    if (!text(*address, key + ".address", value)) return false;
    // Parsed only to check it while the line is known; the text is stored as written and goes into
    // --serve unchanged.
    if (!parse_serve_address(*value))
      return fail(*address, key + ".address", "expected PORT or HOST:PORT, not '" + *value + "'");
    profile_.serve = *value;
    return true;
  }

  bool options(const toml::node& node, const std::string& key) {
    const toml::table* t = table(node, key);
    if (!t || !only(*t,
                    {"verify", "reset", "after", "strict", "skip_same", "sockets", "start_line",
                     "debounce_ms"},
                    key))
      return false;
    // only() has already refused foreign keys, so a name that matches none of these tests cannot
    // occur. A key added to the list above needs its own test here, or its value would be dropped
    // without a word.
    for (auto&& [name, value] : *t) {
      const std::string where = key + "." + std::string(name.str());
      if (name == "verify" && !flag(value, where, profile_.verify)) return false;
      if (name == "strict" && !flag(value, where, profile_.strict)) return false;
      if (name == "skip_same" && !flag(value, where, profile_.skip_same)) return false;
      if (name == "reset" &&
          !choice(value, where, {"key", "none", "dtr", "rts", "!dtr", "!rts"}, profile_.reset))
        return false;
      if (name == "after" && !choice(value, where, {"reset", "none"}, profile_.after)) return false;
      if (name == "sockets" && !choice(value, where, {"set", "own"}, profile_.socket_mode))
        return false;
      if (name == "start_line" && !start_line(value, where, profile_.start_line)) return false;
      if (name == "debounce_ms") {
        std::int64_t ms = 0;
        if (!number(value, where, 0, platform::longest_debounce_ms, ms)) return false;
        profile_.debounce_ms = static_cast<int>(ms);
      }
    }
    return true;
  }

  bool start_line(const toml::node& node, const std::string& key, std::optional<std::string>& out) {
    return choice(node, key, {"key", "cts", "dsr", "dcd", "ri", "!cts", "!dsr", "!dcd", "!ri"},
                  out);
  }

  // [serial]: the keys of --serial and its options, checked as they are.
  bool serial(const toml::node& node, const std::string& key) {
    const toml::table* t = table(node, key);
    if (!t || !only(*t,
                    {"format", "address", "start", "end", "step", "prefix", "state", "on_fail",
                     "overwrite"},
                    key))
      return false;
    ProfileSerial serial;
    SerialSpec& spec = serial.spec;
    const toml::node* format = t->get("format");
    const toml::node* at = t->get("address");
    const toml::node* state = t->get("state");
    if (!format || !at || !state)
      return fail(node, key, "needs format, address and state (the state file)");
    std::string text_value, why;
    if (!text(*format, key + ".format", text_value)) return false;
    if (!parse_serial_format(text_value, spec, why)) return fail(*format, key + ".format", why);
    std::optional<std::uint16_t> address_value;
    if (!address(*at, key + ".address", address_value)) return false;
    spec.address = *address_value;
    if (!text(*state, key + ".state", text_value)) return false;
    serial.state = path_of(text_value);
    // Set before the loop so that a profile's own "end" replaces it; without one the range runs to
    // the highest number the format can show.
    spec.end = serial_format_limit(spec.format, spec.digits);
    for (auto [name, out] : {std::pair{"start", &spec.start}, std::pair{"end", &spec.end},
                             std::pair{"step", &spec.step}}) {
      // A key that is absent leaves its field alone: start and step keep the defaults of
      // SerialSpec, and end keeps the limit set above.
      if (const toml::node* value = t->get(name)) {
        if (!serial_value(*value, key + "." + name, spec.format, *out)) return false;
      }
    }
    std::optional<std::string> prefix, on_fail;
    std::optional<bool> overwrite;
    if (const toml::node* value = t->get("prefix"); value && !text(*value, key + ".prefix", prefix))
      return false;
    if (const toml::node* value = t->get("on_fail");
        value && !choice(*value, key + ".on_fail", {"skip", "reuse"}, on_fail))
      return false;
    if (const toml::node* value = t->get("overwrite");
        value && !flag(*value, key + ".overwrite", overwrite))
      return false;
    spec.prefix = prefix.value_or("");
    // choice() has let through only "skip" and "reuse", and an absent key compares unequal to
    // "reuse", so the rest is Skip.
    spec.on_fail = on_fail == "reuse" ? SerialOnFail::Reuse : SerialOnFail::Skip;
    spec.overwrite = overwrite.value_or(false);
    if (const std::string problem = serial_spec_check(spec); !problem.empty())
      return fail(node, key, problem);
    profile_.serial = serial;
    return true;
  }

  // A number of the range: a whole number, or a text as --serial takes it
  // (a MAC address, 0x...).
  bool serial_value(const toml::node& node, const std::string& key, SerialFormat format,
                    std::uint64_t& out) {
    // value() may convert other kinds, so is_integer() is what keeps a float such as 5.0 out; that
    // one goes on to text() and is refused there. TOML integers are signed 64-bit, so a number
    // above their highest can come only as a text.
    if (const auto whole = node.value<std::int64_t>(); whole && node.is_integer()) {
      if (*whole < 0) return fail(node, key, "expected a number from 0 on");
      out = static_cast<std::uint64_t>(*whole);
      return true;
    }
    std::string written;
    if (!text(node, key, written)) return false;
    const auto parsed = parse_serial_value(written, format);
    if (!parsed) return fail(node, key, "'" + written + "' is no number of the format");
    out = *parsed;
    return true;
  }

  // The list for the message grows while the words are compared. It is complete only when none of
  // them matched, which is the one case that uses it.
  bool choice(const toml::node& node, const std::string& key,
              std::initializer_list<std::string_view> allowed, std::optional<std::string>& out) {
    std::string value;
    if (!text(node, key, value)) return false;
    std::string list;
    for (std::string_view one : allowed) {
      if (one == value) {
        out = value;
        return true;
      }
      list += (list.empty() ? "" : ", ") + std::string(one);
    }
    return fail(node, key, "expected one of " + list + ", not '" + value + "'");
  }

  // Runs from 0 to FailureKind::Option, so it counts on the kinds being numbered without gaps and
  // on Option being the last. A kind added after Option would be missing from the message.
  static std::string failure_kind_list() {
    std::string list;
    for (int i = 0; i <= static_cast<int>(FailureKind::Option); ++i)
      list +=
          (list.empty() ? "" : ", ") + std::string(failure_kind_name(static_cast<FailureKind>(i)));
    return list;
  }

  // Both are references to the caller's objects, so a Reader must not outlive them;
  // read_station_profile uses it as a temporary.
  StationProfile& profile_;
  std::string& error_;
  // The profile's path as it was given, for the messages.
  std::string name_;
  // Empty when the profile was named without a folder.
  fs::path folder_;
};

// Tests for a regular file first, so that a folder or a missing file gets its own words instead of
// a general read error.
bool read_text(const fs::path& file, std::string& text, std::string& error) {
  std::error_code failure;
  if (!fs::is_regular_file(file, failure)) {
    error =
        file.string() + ": " + (fs::exists(file, failure) ? "not a regular file" : "no such file");
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  // An empty file sets the fail mark of `bytes`, not of `in`, so it passes as an empty text. It
  // then parses as an empty profile, and Reader::read reports that no input file is named.
  bytes << in.rdbuf();
  if (!in) {
    error = file.string() + ": cannot be read";
    return false;
  }
  text = bytes.str();
  return true;
}

// True for -s and /s in either case, with or without text after the letter. "--s..." is not one of
// them, as its second character is a dash.
bool is_loader(std::string_view argument) {
  return argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/') &&
         (argument[1] == 's' || argument[1] == 'S');
}

}  // namespace

std::string ProfilePlace::text() const { return file + ":" + std::to_string(line) + ": " + key; }

bool read_station_profile(const fs::path& file, StationProfile& profile, std::string& error) {
  std::string text;
  if (!read_text(file, text, error)) {
    error = "--profile: " + error;
    return false;
  }
  // Clears what an earlier reading left. A file that could not be read leaves the caller's profile
  // untouched, while a syntax error leaves it empty but for its path.
  profile = StationProfile{};
  profile.file = file;
  toml::parse_result parsed = toml::parse(text, file.string());
  if (!parsed) {
    const toml::parse_error& failure = parsed.error();
    error = file.string() + ":" + std::to_string(failure.source().begin.line) + ": " +
            std::string(failure.description());
    return false;
  }
  return Reader(profile, error).read(parsed.table());
}

// Spells the profile out in the options' own syntax, so the values go through the same parsing as
// typed ones. A field that is not set gives no argument and leaves the program's default in force.
// `hashes` is added to and not cleared; its flag is true for the loader and false for an input.
// With gang false the return comes early, and the settings for retry, stopping, sockets, serving
// and publishing are left out.
std::vector<std::string> profile_arguments(const StationProfile& profile, bool gang,
                                           std::vector<ProfileHash>& hashes) {
  std::vector<std::string> args;
  for (const ProfileFile& input : profile.inputs) {
    // With address 0x8000 this gives "PATH,8000". An address of 0 is still written, as ",0000";
    // only an absent one leaves the path alone.
    args.push_back(input.path + (input.address ? "," + hex4(*input.address) : ""));
    hashes.push_back({input.path, false, input.sha256, input.sha256_place.text()});
  }
  if (profile.loader) {
    const ProfileFile& loader = *profile.loader;
    args.push_back("-s" + loader.path + (loader.address ? "," + hex4(*loader.address) : ""));
    hashes.push_back({loader.path, true, loader.sha256, loader.sha256_place.text()});
  }
  if (profile.loader_start) args.push_back("-o" + hex4(*profile.loader_start));
  // The gang checks every board unless told not to; one varnix only when told to.
  if (profile.verify) {
    if (gang && !*profile.verify) args.emplace_back("--no-verify");
    if (!gang && *profile.verify) args.emplace_back("--verify");
  }
  if (profile.reset) args.push_back("--reset=" + *profile.reset);
  if (profile.after) args.push_back("--after=" + *profile.after);
  if (profile.strict && *profile.strict) args.emplace_back("--strict");
  if (profile.skip_same && *profile.skip_same) args.emplace_back("--skip-same");
  if (profile.station) args.push_back("--station=" + *profile.station);
  if (profile.product) args.push_back("--product=" + *profile.product);
  if (profile.work_order) args.push_back("--work-order=" + *profile.work_order);
  if (profile.operator_name) args.push_back("--operator=" + *profile.operator_name);
  if (profile.report) args.push_back("--report=+" + *profile.report);
  if (profile.serial) {
    const SerialSpec& spec = profile.serial->spec;
    args.push_back("--serial=" + serial_option_text(spec));
    args.push_back("--serial-state=" + profile.serial->state);
    // A step of 1 is left unsaid, as are an empty prefix, skipping on failure and no overwriting.
    if (spec.step != 1) args.push_back("--serial-step=" + std::to_string(spec.step));
    if (!spec.prefix.empty()) args.push_back("--serial-prefix=" + spec.prefix);
    if (spec.on_fail == SerialOnFail::Reuse) args.emplace_back("--serial-on-fail=reuse");
    if (spec.overwrite) args.emplace_back("--serial-overwrite");
  }
  if (profile.debounce_ms) args.push_back("--debounce-ms=" + std::to_string(*profile.debounce_ms));
  if (!gang) {
    // One varnix waits for its fixture's switch itself; "key" is its reset box.
    if (profile.start_line && *profile.start_line != "key")
      args.push_back("--start-line=" + *profile.start_line);
    return args;
  }
  if (profile.retry) {
    args.push_back("--retry=" + std::to_string(profile.retry->attempts));
    if (profile.retry->on) {
      std::string kinds;
      // The kinds are joined with commas and no spaces, so two of them come out as "A,B".
      for (const std::string& kind : *profile.retry->on) kinds += (kinds.empty() ? "" : ",") + kind;
      args.push_back("--retry-on=" + kinds);
    }
  }
  if (profile.stop_after) args.push_back("--stop-after=" + std::to_string(*profile.stop_after));
  if (profile.socket_mode) args.push_back("--sockets=" + *profile.socket_mode);
  if (profile.start_line) args.push_back("--start-line=" + *profile.start_line);
  for (const ProfileSocket& socket : profile.sockets) {
    // A socket's own line carries its label, as in --start-line=A1=cts, and comes after the
    // general one without a label. Ports, globs and usb names are not turned into arguments here.
    if (socket.start_line)
      args.push_back("--start-line=" + socket.label + "=" + *socket.start_line);
  }
  if (profile.serve) args.push_back("--serve=" + *profile.serve);
  if (const auto& publish = profile.publish) {
    args.push_back("--publish=" + publish->url);
    if (publish->progress && *publish->progress) args.emplace_back("--publish-progress");
    if (publish->user) args.push_back("--publish-user=" + *publish->user);
    if (publish->password_file)
      args.push_back("--publish-password-file=" + *publish->password_file);
    if (publish->cafile) args.push_back("--publish-cafile=" + *publish->cafile);
  }
  return args;
}

// Returns the reason for the first argument that clashes with a locked profile, or nullopt when
// there is none. It expects the arguments without the program's name and without --profile and
// --unlock, as profile_command_line passes them.
std::optional<std::string> locked_mode_refusal(const std::vector<std::string>& arguments) {
  static constexpr std::string_view locked_options[] = {
      "--verify", "--no-verify", "--compare", "--skip-same",   "--reset",  "--reset-ms",
      "--after",  "--boot",      "--lock",    "--hex-lenient", "--serial", "--serial-state"};
  const std::string unlock = "; the profile locks the job (--unlock lets it change)";
  for (const std::string& argument : arguments) {
    if (argument.starts_with("--")) {
      // Without "=" find gives npos and the whole argument is the name. Whole names are compared,
      // so "--reset=dtr" matches --reset, while an option that merely begins the same way does
      // not.
      const std::string name = argument.substr(0, argument.find('='));
      for (std::string_view locked : locked_options) {
        if (name == locked) return argument + ": would change what is programmed" + unlock;
      }
      continue;
    }
    if (argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/')) {
      // Setting bit 0x20 turns an ASCII capital into its small letter, 'O' (0x4F) into 'o' (0x6F),
      // so both cases are met by one test.
      const char letter = static_cast<char>(argument[1] | 0x20);
      if (is_loader(argument) || letter == 'o' || letter == 'w')
        return argument + ": would change the loader" + unlock;
      if (letter == 'g' || letter == 't')
        return argument + ": would change what is programmed" + unlock;
      // A path that begins with "/" is an input file; VARNIX's options are one letter.
      if (argument[0] == '-' || argument.find('/', 1) == std::string::npos) continue;
    }
    return argument + ": an input file on the command line" + unlock;
  }
  return std::nullopt;
}

// Takes the two options out and leaves the others in their order. `arguments` is replaced only on
// success. `unlock` is set to true but not cleared, so the caller must start it as false, and
// `profile_file` must come in empty or the first --profile counts as the second.
bool take_profile_options(std::vector<std::string>& arguments,
                          std::optional<fs::path>& profile_file, bool& unlock, std::string& error) {
  std::vector<std::string> rest;
  for (const std::string& argument : arguments) {
    if (argument == "--unlock") {
      unlock = true;
    } else if (argument.starts_with("--unlock=")) {
      error = "--unlock: takes no value";
      return false;
    } else if (argument == "--profile" || argument.starts_with("--profile=")) {
      // "--profile=" is 10 characters long, so the name starts at 10. A bare "--profile" is
      // shorter and "--profile=" has nothing after it; both give an empty name and the same error.
      const std::string file = argument.size() > 10 ? argument.substr(10) : "";
      if (file.empty()) {
        error = "--profile: needs a value (--profile=FILE)";
        return false;
      }
      if (profile_file) {
        error = "--profile: given twice; a station runs one profile";
        return false;
      }
      profile_file = fs::path(file);
    } else {
      rest.push_back(argument);
    }
  }
  arguments = std::move(rest);
  return true;
}

// `given` starts with the program's name. `arguments` must be another vector than `given`, since
// it is assigned from iterators into it. Without --profile the typed arguments pass through
// unchanged and `profile` is not touched.
bool profile_command_line(const std::vector<std::string>& given, bool gang,
                          std::vector<std::string>& arguments, std::vector<ProfileHash>& hashes,
                          std::optional<StationProfile>& profile, std::string& error) {
  // An empty `given` has no program name to step over; begin() + 1 would lie past its end.
  const auto first = given.begin() + (given.empty() ? 0 : 1);
  std::vector<std::string> rest(first, given.end());
  std::optional<fs::path> file;
  bool unlock = false;
  if (!take_profile_options(rest, file, unlock, error)) return false;
  arguments.assign(given.begin(), first);
  // --unlock without a profile is refused, as there is no job for it to open.
  if (!file && unlock) {
    error = "--unlock: unlocks a profile's job; give --profile=FILE";
    return false;
  }
  if (file) {
    profile.emplace();
    if (!read_station_profile(*file, *profile, error)) return false;
    if (!unlock) {
      // Looks at the typed arguments only. The profile's own are added further down, and they hold
      // the very options that this check refuses.
      if (const auto why = locked_mode_refusal(rest)) {
        error = *why;
        return false;
      }
    }
    const std::vector<std::string> own = profile_arguments(*profile, gang, hashes);
    // The profile's arguments go before the typed ones, so a reader that works from left to right
    // meets the typed ones last.
    arguments.insert(arguments.end(), own.begin(), own.end());
  }
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return true;
}

}  // namespace varnix
