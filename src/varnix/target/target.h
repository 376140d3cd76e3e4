#pragma once
// The target operations that the run sequence calls.

#include <cstdint>

namespace varnix {

std::int16_t bootstrap_find();                     // 1 found and loader started, 0 not
std::int16_t page_select_send(std::int16_t page);  // always 1
// What a write that failed did not do: the write itself (or the erase before
// it), or, after a good write, the dump to the file.
enum class WriteFailure { none, write, dump, verify };

// >= 0 success; releases the image. `failure`, when given, says what failed.
std::int16_t flash_program(WriteFailure* failure = nullptr);
// The board compared with the image, nothing erased or written: >= 0 when
// it holds the image; releases the image.
std::int16_t flash_compare(WriteFailure* failure = nullptr);
std::int16_t memory_read_to_file(const char* name);  // >= 0 success

}  // namespace varnix
