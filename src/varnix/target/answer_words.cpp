/*
 * Turns loader answers into host messages about a failed erase or block write. The small text
 * builders feed the report functions, which pass one finished line to platform::host_report.
 * Answers keep the signed 16-bit form of serial_get, so a negative value means that no byte came
 * and can't be confused with FFh.
 */
#include "varnix/target/answer_words.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/platform.h"
#include "varnix/target/loader_commands.h"

namespace varnix {

namespace {

std::string times(int count) {
  if (count == 1) return "once";
  if (count == 2) return "twice";
  return std::to_string(count) + " times";
}

std::string block_words(std::uint16_t start, std::uint8_t length) {
  // Four hex digits, the h and the terminating zero take 6 of the 8 bytes; a 16-bit start never
  // needs more digits.
  char address[8];
  std::snprintf(address, sizeof address, "%04Xh", static_cast<unsigned>(start));
  return std::string("the block at ") + address + " (" + std::to_string(length) +
         (length == 1 ? " byte)" : " bytes)");
}

}  // namespace

std::string answer_text(std::int16_t answer) {
  if (answer < 0) return "nothing";
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", static_cast<unsigned>(answer & 0xFF));
  return text;
}

std::string answer_counts(const std::vector<std::int16_t>& answers) {
  // A linear search keeps the first-seen order, which a sorted map would lose: 01h, -1, 01h gives
  // "01h twice, nothing once".
  std::vector<std::pair<std::int16_t, int>> seen;
  for (std::int16_t answer : answers) {
    // Negative results fold into one key, or different failure codes would be listed as separate
    // entries that all read "nothing".
    const std::int16_t key = answer < 0 ? std::int16_t{-1} : answer;
    auto at =
        std::find_if(seen.begin(), seen.end(), [key](const auto& s) { return s.first == key; });
    if (at == seen.end()) {
      seen.emplace_back(key, 1);
    } else {
      ++at->second;
    }
  }
  std::string text;
  for (const auto& [answer, count] : seen)
    text += (text.empty() ? "" : ", ") + answer_text(answer) + " " + times(count);
  return text;
}

std::string erase_target_words(bool whole, std::uint16_t address) {
  if (whole) return "the FLASH";
  return "sector " + std::to_string(sector_of(address));
}

void report_erase_failed(const std::string& target) {
  platform::host_report("the erase of " + target + " failed: the loader answered 00h (failed)");
}

void report_erase_unended(const std::string& target, const std::vector<std::int16_t>& answers) {
  // all_of is also true for an empty list, so that case stays silent too; one real byte among the
  // answers is enough to report.
  if (std::all_of(answers.begin(), answers.end(), [](std::int16_t a) { return a < 0; })) return;
  platform::host_report("the erase of " + target +
                        " did not end: " + std::to_string(answers.size()) +
                        " status answers without FFh (done): " + answer_counts(answers));
}

void report_length_answer(std::uint16_t start, std::int16_t answer, std::uint8_t length) {
  if (answer < 0) return;  // a silent line: the host's line diagnosis says so
  platform::host_report("the first answer taken for " + block_words(start, length) + " was " +
                        answer_text(answer) + ", not its length " +
                        answer_text(static_cast<std::int16_t>(length)));
}

void report_sum_answers(std::uint16_t start, std::uint8_t length,
                        const std::vector<std::int16_t>& answers, std::uint8_t sum) {
  // Sums are listed as received, repeats included, unlike in answer_counts: 12h twice reads "12h,
  // 12h".
  std::string given;
  for (std::int16_t answer : answers) given += (given.empty() ? "" : ", ") + answer_text(answer);
  platform::host_report("the loader's sum of " + block_words(start, length) +
                        " never matched: it answered " + given + " for the " +
                        answer_text(static_cast<std::int16_t>(sum)) + " sent");
}

}  // namespace varnix
