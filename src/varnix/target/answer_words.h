#pragma once
// What the loader answered, in the host's words for stderr: the console's
// own lines (" Error! ", "ERROR! ...") say that a step failed, these say
// what came back instead of the answer it needed.

#include <cstdint>
#include <string>
#include <vector>

namespace varnix {

// "5Ah"; a failed receive (negative) is "nothing".
std::string answer_text(std::int16_t answer);
// Each different answer once with how often it came, in the order first
// seen: "01h 58 times, nothing twice".
std::string answer_counts(const std::vector<std::int16_t>& answers);

// "sector 2" (`address` in it) or "the FLASH" (whole) for the words below.
std::string erase_target_words(bool whole, std::uint16_t address);
// The loader said 00h: the erase failed.
void report_erase_failed(const std::string& target);
// The status answers ran out without the end; nothing is said when none
// came at all (the host's line diagnosis tells of a silent line).
void report_erase_unended(const std::string& target, const std::vector<std::int16_t>& answers);
// The first answer to a block was no length, or not the block's.
void report_length_answer(std::uint16_t start, std::int16_t answer, std::uint8_t length);
// The second answers never matched the block's sum.
void report_sum_answers(std::uint16_t start, std::uint8_t length,
                        const std::vector<std::int16_t>& answers, std::uint8_t sum);

}  // namespace varnix
