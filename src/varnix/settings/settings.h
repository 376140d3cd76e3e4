#pragma once
// The run-wide records that every layer reads: the settings made by the
// command line, the input files, and the name of the dump file.

#include <cstdint>
#include <string>
#include <vector>

namespace varnix {

// Printed with "%0.2f" in both banner lines.
constexpr float program_version = 1.05f;

// A flag is a 16-bit integer holding 0 or 1. Field order and defaults are the
// tool's own. The command line sets the fields down to the page; the host's
// choices (RunChoices) the ones after them, before the command line is read;
// and the link puts the port it opened into port_index.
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
  // Set by the host options --verify and --hex-lenient, not by VARNIX's own
  // command line: read back and compare what was written; load Intel HEX
  // records without checking their sums.
  std::int16_t verify_after_write = 0;
  std::int16_t hex_lenient = 0;
  // Set by the host's options for what the board holds and where its memory
  // goes: compare the board with the image instead of writing; write only
  // the sectors that differ from it; the stretch the read-back reads
  // (default: the whole space); the read-back's and the dump's own names
  // (empty: NAME.dmp as for -t and -d) and the read-back to the standard
  // output; the read-back's format by name (empty: by the file's name); FFh
  // runs left out where the format can leave them out.
  std::int16_t compare_only = 0;
  std::int16_t skip_same = 0;
  std::uint32_t read_range_start = 0;
  std::uint32_t read_range_length = 0x10000;
  std::string read_file;
  std::int16_t read_to_standard_output = 0;
  std::string dump_file;
  std::string read_format;
  std::int16_t output_skip_erased = 0;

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
