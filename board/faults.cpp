/*
 * Turns a comma-separated list of fault names into settings of a Faults struct, and prints the
 * same names as help text. One table drives both directions: each entry holds a name, the kind of
 * value it takes, its help text and a function that sets the matching field. parse_faults() splits
 * the list and hands each item to parse_one(), which looks up the entry, checks the value and
 * calls that function. The first bad item ends the parse with a reason in the caller's error
 * string.
 */
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"

namespace board {

namespace {

constexpr std::size_t help_name_width = 26;

// What follows a fault's "=": nothing, a whole number N from 1 up, or a
// FLASH address and a bit mask, both hexadecimal, as ADDR:MASK.
enum class FaultValue { None, Number, AddressMask };

// One row of the table. The value kind decides which check parse_one() makes before it calls
// apply; apply itself checks nothing, and for a fault without a value it gets 0.
struct FaultName {
  std::string_view name;
  FaultValue value;
  std::string_view meaning;
  // For AddressMask the number is the address times 256 plus the mask.
  std::function<void(Faults&, int)> apply;
};

// The table is static, so the pointers find_fault() returns into it stay valid after the call. The
// array size is part of the type and has to grow with each new row.
const std::array<FaultName, 11>& fault_names() {
  static const std::array<FaultName, 11> names{{
      {"silent", FaultValue::None, "answers nothing (one-wire: the echo still comes)",
       [](Faults& f, int) { f.silent = true; }},
      {"frame-fe", FaultValue::None, "the ROM answers every frame with FEh",
       [](Faults& f, int) { f.frame_answer_fe = true; }},
      {"wrong-sum", FaultValue::Number, "write block N: a wrong sum, then the right one",
       [](Faults& f, int n) {
         // Both wrong-sum names write the same two fields, so the later one in a list wins:
         // "wrong-sum-always=5,wrong-sum=2" leaves block 2 with the flag off. That is why this row
         // clears the flag.
         f.wrong_sum_block = n;
         f.wrong_sum_always = false;
       }},
      {"wrong-sum-always", FaultValue::Number, "write block N: only wrong sums, three of them",
       [](Faults& f, int n) {
         f.wrong_sum_block = n;
         f.wrong_sum_always = true;
       }},
      {"erase-fails", FaultValue::None, "every erase ends with 00h (failed)",
       [](Faults& f, int) { f.erase_fails = true; }},
      {"erase-never-ends", FaultValue::None, "every erase answers 01h (busy) for ever",
       [](Faults& f, int) { f.erase_never_ends = true; }},
      {"lost-echo", FaultValue::Number, "the echo of host byte N is lost (one-wire)",
       [](Faults& f, int n) { f.lost_echo_byte = n; }},
      {"noise", FaultValue::Number, "a stray byte on the line after host byte N",
       [](Faults& f, int n) { f.noise_after_byte = n; }},
      {"short-read", FaultValue::Number, "read block N comes one byte short",
       [](Faults& f, int n) { f.short_read_block = n; }},
      {"reset", FaultValue::Number, "resets after host byte N: back in the ROM loader",
       [](Faults& f, int n) { f.reset_after_byte = n; }},
      {"stuck-bit", FaultValue::AddressMask, "FLASH cell ADDR keeps the bits of MASK set (hex)",
       [](Faults& f, int n) {
         // Undoes the packing of address_and_mask(): 8000:04 arrives as 800004h, whose upper part
         // is 8000h and whose low byte is 04h.
         f.stuck_bits = Faults::StuckBits{static_cast<std::uint16_t>(n >> 8),
                                          static_cast<std::uint8_t>(n & 0xFF)};
       }},
  }};
  return names;
}

const FaultName* find_fault(std::string_view name) {
  for (const FaultName& fault : fault_names()) {
    if (fault.name == name) return &fault;
  }
  return nullptr;
}

// "ADDR:MASK", hexadecimal, ADDR up to FFFFh and MASK 01h to FFh, as
// ADDR * 256 + MASK.
std::optional<int> address_and_mask(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned address = 0;
  unsigned mask = 0;
  const char* const first = text.data();
  const auto [address_end, address_error] = std::from_chars(first, first + colon, address, 16);
  const auto [mask_end, mask_error] =
      std::from_chars(first + colon + 1, first + text.size(), mask, 16);
  // Comparing the end pointers refuses trailing characters, so "80x0:04" fails although from_chars
  // reads 80h from it. An empty half fails with an error code. The largest result, FFFFFFh, still
  // fits an int.
  if (address_error != std::errc{} || address_end != first + colon || address > 0xFFFF ||
      mask_error != std::errc{} || mask_end != first + text.size() || mask == 0 || mask > 0xFF)
    return std::nullopt;
  return static_cast<int>(address << 8 | mask);
}

// Decimal only, and the whole text must be used: "12a", an empty text and a number too large for
// int all give nullopt, as do "0" and "-3" through the lower bound.
std::optional<int> positive_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

bool parse_one(std::string_view item, Faults& faults, std::string& error) {
  const std::size_t equals = item.find('=');
  // Without an "=" the position is npos, and substr then takes the whole item as the name.
  const std::string_view name = item.substr(0, equals);
  const FaultName* fault = find_fault(name);
  if (fault == nullptr) {
    error = "unknown fault '" + std::string(name) + "'";
    return false;
  }
  if (fault->value == FaultValue::None) {
    if (equals != std::string_view::npos) {
      error = "fault '" + std::string(name) + "' takes no number";
      return false;
    }
    fault->apply(faults, 0);
    return true;
  }
  if (fault->value == FaultValue::AddressMask) {
    // A missing "=" and a malformed value both end as nullopt here, so they share one message that
    // shows the expected form.
    const auto value =
        equals == std::string_view::npos ? std::nullopt : address_and_mask(item.substr(equals + 1));
    if (!value) {
      error = "fault '" + std::string(name) +
              "' needs a FLASH address and a bit mask in hex: " + std::string(name) +
              "=ADDR:MASK (e.g. 8000:04)";
      return false;
    }
    fault->apply(faults, *value);
    return true;
  }
  if (equals == std::string_view::npos) {
    error = "fault '" + std::string(name) + "' needs a number: " + std::string(name) + "=N";
    return false;
  }
  const std::string_view digits = item.substr(equals + 1);
  const auto number = positive_number(digits);
  if (!number) {
    error = "fault '" + std::string(name) + "' needs a whole number from 1 up, not '" +
            std::string(digits) + "'";
    return false;
  }
  fault->apply(faults, *number);
  return true;
}

}  // namespace

bool parse_faults(std::string_view text, Faults& faults, std::string& error) {
  // Nothing is changed unless the whole list is good.
  Faults parsed = faults;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For the last item comma is npos; the count is then huge and substr cuts it at the end of the
    // text. After a trailing comma, as in "silent,", start equals the text's length and the item
    // is empty, which is refused like an empty list.
    const std::string_view item = text.substr(start, comma - start);
    if (item.empty()) {
      error = "empty fault name in '" + std::string(text) + "'";
      return false;
    }
    if (!parse_one(item, parsed, error)) return false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  faults = parsed;
  return true;
}

std::string fault_help() {
  std::string text;
  for (const FaultName& fault : fault_names()) {
    std::string name(fault.name);
    if (fault.value == FaultValue::Number) name += "=N";
    if (fault.value == FaultValue::AddressMask) name += "=ADDR:MASK";
    // The meanings line up with the other options' texts, at column 30.
    text += "    " + name;
    // The name field of 26 follows an indent of 4. "noise=N" has 7 characters and gets 19 spaces;
    // a name that fills the field still gets one.
    text.append(name.size() < help_name_width ? help_name_width - name.size() : 1, ' ');
    text += std::string(fault.meaning) + "\n";
  }
  return text;
}

}  // namespace board
