/*
 * Reads the broker's URL and password into a publish target and builds the topics below its
 * prefix. The URL is cut at its first slash into authority and prefix, and each part is checked
 * before anything is stored. Station and label pass through the same cleaning, so neither can add
 * a level or a wildcard to a topic.
 */
#include "programs/varnix-gang/publish_target.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace gang {
namespace {

constexpr std::string_view scheme = "mqtt://";
constexpr std::string_view url_form = "expected mqtt://HOST[:PORT]/PREFIX";

bool refuse(std::string& error, std::string_view url, std::string_view why) {
  error = std::string(why) + ", not '" + std::string(url) + "'";
  return false;
}

std::string joined(const PublishTarget& target, std::string_view station) {
  return target.prefix + "/" + topic_level(station);
}

}  // namespace

bool parse_publish_url(std::string_view url, PublishTarget& target, std::string& error) {
  if (!url.starts_with(scheme)) return refuse(error, url, url_form);
  std::string_view rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return refuse(error, url, url_form);
  std::string_view authority = rest.substr(0, slash);
  std::string_view prefix = rest.substr(slash + 1);
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  if (prefix.empty() || prefix.find_first_of("+#") != std::string_view::npos)
    return refuse(error, url, "expected a topic prefix without + or # after the host");
  if (authority.find('@') != std::string_view::npos)
    return refuse(error, url,
                  "the login goes in --publish-user and the password in a file, not in the URL");
  std::optional<int> port;
  // A bracketed IPv6 address keeps its colons.
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // Only a colon after the bracket starts a port: "[::1]:1884" has one, while the last colon of
  // "[::1]" lies inside the address.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view digits = authority.substr(colon + 1);
    int value = 0;
    const auto [end, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be compared as
    // well, or "18x" would pass as 18.
    if (digits.empty() || failure != std::errc{} || end != digits.data() + digits.size() ||
        value < 1 || value > 65535)
      return refuse(error, url, "expected a port from 1 to 65535");
    port = value;
    authority = authority.substr(0, colon);
  }
  if (authority.starts_with('[') && authority.ends_with(']'))
    authority = authority.substr(1, authority.size() - 2);
  if (authority.empty()) return refuse(error, url, "expected the broker's host");
  // Stored only after every check, so a refused URL leaves the target as it was.
  target.host = std::string(authority);
  target.port = port;
  target.prefix = std::string(prefix);
  return true;
}

bool read_publish_password(PublishTarget& target, std::string& error) {
  if (!target.password_file) {
    // The variable counts only when a user is set; having no password at all is no error.
    if (const char* password = std::getenv(password_variable); password && target.user)
      target.password = password;
    return true;
  }
  std::ifstream in(*target.password_file, std::ios::binary);
  std::string line;
  // An empty file fails getline without setting bad(), so it gives an empty password rather than
  // an error.
  if (!in || (!std::getline(in, line) && in.bad())) {
    error = "--publish-password-file=" + *target.password_file + ": " + std::strerror(errno);
    return false;
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  target.password = line;
  return true;
}

std::string topic_level(std::string_view name) {
  // An empty name would leave an empty level between two slashes in the topic.
  if (name.empty()) return "_";
  std::string level(name);
  for (char& c : level) {
    if (c == '/' || c == '+' || c == '#') c = '_';
  }
  return level;
}

std::string record_topic(const PublishTarget& target, std::string_view station,
                         std::string_view label) {
  return joined(target, station) + "/" + topic_level(label) + "/record";
}

std::string progress_topic(const PublishTarget& target, std::string_view station,
                           std::string_view label) {
  return joined(target, station) + "/" + topic_level(label) + "/progress";
}

std::string state_topic(const PublishTarget& target, std::string_view station) {
  return joined(target, station) + "/state";
}

}  // namespace gang
