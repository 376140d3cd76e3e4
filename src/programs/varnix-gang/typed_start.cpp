/*
 * Reads one typed or scanned line as a socket, a unit id, or both. typed_start tries the whole
 * line as a socket, then its last word, with socket_named deciding each time; `held` belongs to
 * the caller and carries an id from one line to the next.
 */
#include "programs/varnix-gang/typed_start.h"

#include <algorithm>
#include <charconv>

namespace gang {
namespace {

std::optional<std::size_t> socket_named(const std::string& text,
                                        const std::vector<std::string>& labels) {
  // A label first: the fixture's names may be numbers of their own.
  const auto label = std::find(labels.begin(), labels.end(), text);
  if (label != labels.end()) return static_cast<std::size_t>(label - labels.begin());
  std::size_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first non-digit, so "2x" leaves `end` short of the text's end and is
  // refused, as is a number too large for size_t.
  if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (number < 1 || number > labels.size()) return std::nullopt;
  return number - 1;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

TypedStart typed_start(const std::string& line, const std::vector<std::string>& labels,
                       std::optional<std::string>& held) {
  const std::string text = trimmed(line);
  if (text.empty()) return {};
  TypedStart start;
  // Splitting at the last gap lets an id contain spaces: "U 7 A1" gives unit "U 7" and socket A1.
  const auto gap = text.find_last_of(" \t");
  if (const auto socket = socket_named(text, labels)) {
    start.socket = socket;
  } else if (gap != std::string::npos) {
    start.socket = socket_named(text.substr(gap + 1), labels);
    if (start.socket) start.unit = trimmed(text.substr(0, gap));
  }
  if (!start.socket) {
    held = text;
    return {};
  }
  if (!start.unit) start.unit = held;
  // Dropped even when the line brought its own id, so an old id cannot reach a later board.
  held.reset();
  return start;
}

}  // namespace gang
