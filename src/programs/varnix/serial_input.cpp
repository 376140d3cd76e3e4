#include "programs/varnix/serial_input.h"

#include <cstdio>
#include <random>

#include "platform/host/output_file.h"

namespace varnix {
namespace {

constexpr int name_digits = 12;
constexpr int tries = 16;
// Upper case as VARNIX's command line makes it, so that the name it opens
// is the name made, never another one that differs in case alone.
constexpr const char* file_name = "SERIAL.BIN";

std::string hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// A directory of the run's own under the system's temporary directory, made
// anew (never one that was there), readable by its owner alone.
bool make_directory(std::filesystem::path& made, std::string& error) {
  std::error_code failure;
  const std::filesystem::path base = std::filesystem::temp_directory_path(failure);
  if (failure) {
    error = "cannot find the temporary directory: " + failure.message();
    return false;
  }
  std::random_device random;
  for (int i = 0; i < tries; ++i) {
    std::string name = "VARNIX-";
    for (int d = 0; d < name_digits; ++d) name += "0123456789ABCDEF"[random() % 16];
    const std::filesystem::path path = base / name;
    if (!std::filesystem::create_directory(path, failure)) {
      if (failure) break;
      continue;  // taken: another name
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, failure);
    made = path;
    return true;
  }
  error = "cannot make a directory for the serial number in " + base.string() + ": " +
          (failure ? failure.message() : "every name tried is taken");
  return false;
}

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                std::string& error) {
  platform::OutputWriter out({path, false}, "the serial number file " + path.string());
  if (out.open(error) && out.write(bytes.data(), bytes.size()) && out.commit(error)) return true;
  if (error.empty()) error = out.failure();
  return false;
}

// VARNIX's command line takes an argument that begins with "/" for an option,
// as DOS did: the file is named from the current directory where it can be.
std::string command_line_name(const std::filesystem::path& path) {
  const std::string whole = path.string();
  if (!whole.starts_with('/')) return whole;
  std::error_code failure;
  const std::string relative = std::filesystem::relative(path, failure).string();
  return failure || relative.empty() || relative.starts_with('/') ? whole : relative;
}

}  // namespace

std::string serial_overlap(const SerialSpec& spec, const std::uint8_t* image) {
  if (image == nullptr || spec.overwrite) return "";
  const std::uint32_t first = spec.address;
  const std::uint32_t last = first + static_cast<std::uint32_t>(serial_length(spec)) - 1;
  for (std::uint32_t at = first; at <= last; ++at) {
    if (image[at] == 0xFF) continue;
    return "the image has data at " + hex4(at) + "h, where the serial number goes (" + hex4(first) +
           "h-" + hex4(last) +
           "h); it is written over only with --serial-overwrite (overwrite = true)";
  }
  return "";
}

SerialInput::SerialInput(const SerialOptions& options, std::optional<std::string> unit)
    : store_(*options.spec, *options.state), claim_{options.socket.value_or(""), std::move(unit)} {}

SerialInput::~SerialInput() {
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

bool SerialInput::prepare(std::string& argument, std::string& error) {
  if (!make_directory(directory_, error)) return false;
  file_ = directory_ / file_name;
  // Its length now, its bytes once the number is taken.
  if (!write_file(file_, std::vector<std::uint8_t>(serial_length(store_.spec()), 0xFF), error))
    return false;
  argument = command_line_name(file_) + "," + hex4(store_.spec().address);
  return true;
}

bool SerialInput::place(const std::uint8_t* image, std::string& error, bool& host_fault) {
  host_fault = false;
  if (const std::string why = serial_overlap(store_.spec(), image); !why.empty()) {
    error = "--serial: " + why;
    return false;
  }
  std::vector<SerialGrant> grants;
  switch (store_.take({claim_}, grants, error)) {
    case SerialTake::Given:
      break;
    case SerialTake::Exhausted:
      error = "--serial: no number is left in the range " + std::to_string(store_.spec().start) +
              "-" + std::to_string(store_.spec().end) + " (" + store_.state_path().string() + ")";
      return false;
    case SerialTake::Failed:
      host_fault = true;
      return false;
  }
  grant_ = grants.front();
  host_fault = true;
  if (write_file(file_, serial_bytes(store_.spec(), grant_->number), error)) return true;
  // Taken, and on no board: its end says so.
  std::string ignored;
  settle(false, false, ignored);
  return false;
}

bool SerialInput::settle(bool programmed, bool write_began, std::string& error) {
  if (!grant_ || settled_) return true;
  settled_ = true;
  const SerialEnd end = programmed    ? SerialEnd::Programmed
                        : write_began ? SerialEnd::FailedAfterWrite
                                      : SerialEnd::FailedBeforeErase;
  return store_.settle({{*grant_, end}}, error);
}

std::vector<std::uint8_t> SerialInput::bytes() const {
  if (!grant_) return {};
  return serial_bytes(store_.spec(), grant_->number);
}

std::optional<std::string> SerialInput::text() const {
  if (!grant_) return std::nullopt;
  return serial_text(store_.spec(), grant_->number);
}

}  // namespace varnix
