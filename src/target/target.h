#pragma once
// The target operations that the run sequence calls.

#include <cstdint>

namespace varnix {

std::int16_t bootstrap_find();                       // 1 found and loader started, 0 not
std::int16_t page_select_send(std::int16_t page);    // always 1
std::int16_t flash_program();                        // >= 0 success; releases the image
std::int16_t memory_read_to_file(const char* name);  // >= 0 success

}  // namespace varnix
