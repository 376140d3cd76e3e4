#pragma once
// The run's record as one line of JSON, written by the JSON library that
// the gang reads and copies it with, so that a record is the same bytes
// whichever of them wrote it. Only a name that is not UTF-8 is our own to
// put right.

#include <string>
#include <string_view>

#include "programs/varnix/run_record.h"

namespace varnix {

// One line of JSON, without a newline.
std::string run_record_json(const RunRecord& record);

// Any bytes as UTF-8 text: UTF-8 stays as it is, and each byte that is not
// part of a UTF-8 character becomes the character U+00XX (XX its value), so
// that the text is valid and nothing is lost.
std::string utf8_text(std::string_view bytes);
bool is_utf8(std::string_view bytes);

}  // namespace varnix
