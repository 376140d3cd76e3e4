#pragma once
// The run-wide records that every layer reads: the settings made by the
// command line with the host's choices beside them, the input files, and the
// name of the dump file.

#include <cstdint>
#include <string>
#include <vector>

#include "varnix/settings/run_choices.h"

namespace varnix {

// Printed with "%0.2f" in both banner lines.
constexpr float program_version = 1.05f;

// A flag is a 16-bit integer holding 0 or 1. Field order and defaults are the
// tool's own. The command line sets the fields down to the page, and the link
// puts the port it opened into port_index; the host's choices follow them as
// one record of the host's own.
struct Settings {
  std::int16_t port_index = 1;  // 0..3 = COM1..COM4, -1 from -pa
  std::int16_t dump_after_write = 0;
  std::int16_t one_wire = 1;
  std::int16_t full_erase = 0;
  std::int16_t verbose = 1;
  std::int16_t no_bootstrap = 0;
  std::uint16_t block_delay_ms = 6;
  std::int16_t read_mode = 0;
  std::uint16_t loader_offset = 0;
  std::uint16_t loader_start = 0xF400;
  std::int32_t baud = 57600;
  std::uint16_t default_file_address = 0x8000;
  std::string loader_file = "qorvinp.bin";
  std::int16_t page_select = 0;
  std::int16_t page_number = 0;
  // The host's choices, set whole by the run from what the host hands it
  // (RunChoices, run_choices.h) before the command line is read.
  RunChoices host;

  bool operator==(const Settings&) const = default;
};

struct InputFile {
  std::string name;  // as typed, without ",addr", upper-cased (a-z only)
  std::uint16_t address = 0;
  std::string typed = {};  // the name as typed, for the host's records

  // The entry as VARNIX lists it.
  bool operator==(const InputFile& other) const {
    return name == other.name && address == other.address;
  }
};

// Input files in command-line order. Any number of them, names of any length.
struct InputFileList {
  std::vector<InputFile> entries;
  std::uint16_t count() const { return static_cast<std::uint16_t>(entries.size()); }
};

extern Settings settings;
extern InputFileList input_files;
// The output file of the read-back and of the dump after writing.
extern std::string dump_file_name;

// Back to the values at program start (tests run many "programs" in one process).
void common_records_reset();

}  // namespace varnix
