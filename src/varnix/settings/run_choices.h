#pragma once
// What the host decided that VARNIX's own modules follow: the check after a
// write, lenient Intel HEX, and what the board holds and where its memory
// goes. VARNIX's command line leaves these alone; the host's options fill
// them and the run takes them whole, as one value.

#include <cstdint>
#include <optional>
#include <string>

namespace varnix {

// The target's whole memory, 0000h..FFFFh.
constexpr std::uint32_t address_space_bytes = 0x10000;

struct MemoryChoices {
  bool compare = false;    // compare the board with the image instead of writing
  bool skip_same = false;  // write only the sectors that differ from the image
  std::uint32_t range_start = 0;
  std::optional<std::uint32_t> range_length;  // the whole space when not given
  std::optional<std::string> read_file;       // "-" (or /dev/stdout): the standard output
  std::optional<std::string> read_format;     // a name of the output table; none: by the name
  bool read_skip_ff = false;                  // FFh runs left out where the format can
  std::optional<std::string> dump_file;       // the dump's file instead of NAME.dmp

  // The bytes the read-back reads from range_start.
  std::uint32_t read_length() const { return range_length.value_or(address_space_bytes); }
  // Under its device name too, so that the console moves off it as for "-".
  bool read_to_standard_output() const {
    return read_file && (*read_file == "-" || *read_file == "/dev/stdout");
  }

  bool operator==(const MemoryChoices&) const = default;
};

struct RunChoices {
  bool verify = false;       // read back and compare what a write wrote
  bool hex_lenient = false;  // Intel HEX records loaded without checking their sums
  MemoryChoices memory;

  bool operator==(const RunChoices&) const = default;
};

}  // namespace varnix
