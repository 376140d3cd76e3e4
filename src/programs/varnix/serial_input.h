#pragma once
// A board's serial number as one more input file: a file of the run's own,
// named on VARNIX's command line as FILE,ADDR after the other inputs, whose
// bytes are the number taken just before VARNIX reads it, once the image
// has shown that nothing else lies at ADDR. At the run's end the number is
// settled in the log: programmed, scrapped once the write began, or (nothing
// erased) unused or given back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programs/common/serial_options.h"
#include "programs/common/serial_state.h"

namespace varnix {

class SerialInput {
 public:
  SerialInput(const SerialOptions& options, std::optional<std::string> unit);
  ~SerialInput();  // the file and its directory go
  SerialInput(const SerialInput&) = delete;
  SerialInput& operator=(const SerialInput&) = delete;

  // Makes the file (its bytes come with place()); `argument` is its
  // FILE,ADDR for VARNIX's command line.
  bool prepare(std::string& argument, std::string& error);
  // Before VARNIX reads the file, with the image of the inputs before it:
  // false with the reason when the image has data where the number goes,
  // when no number is left, or when the state or the file fail.
  // `host_fault` tells a failure of the host (the state, the file) from
  // one of the inputs.
  bool place(const std::uint8_t* image, std::string& error, bool& host_fault);
  // Once the run is over: `programmed` when it succeeded, `write_began` when
  // the board may hold the number.
  bool settle(bool programmed, bool write_began, std::string& error);

  // The number as records show it, once one was taken.
  std::optional<std::string> text() const;
  // The file, and the bytes that place() wrote into it.
  const std::filesystem::path& file() const { return file_; }
  std::vector<std::uint8_t> bytes() const;

 private:
  SerialStore store_;
  SerialClaim claim_;
  std::filesystem::path directory_;
  std::filesystem::path file_;
  std::optional<SerialGrant> grant_;
  bool settled_ = false;
};

// "" when the image (nullptr: nothing loaded) has only FFh where the
// number's bytes go, or the numbering allows writing over it; otherwise why not.
std::string serial_overlap(const SerialSpec& spec, const std::uint8_t* image);

}  // namespace varnix
