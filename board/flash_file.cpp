/*
 * Moves a simulated board's FLASH between memory and a raw file of exactly flash_size bytes.
 * Loading checks the size and reads into a local array first, so a failure leaves the board's
 * FLASH as it was. Erasing a file goes through the same save, from a newly built board whose FLASH
 * is still all FFh. Failures return false with the path and the cause in `error`.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "board/board.h"
#include "board/protocol.h"

namespace board {

namespace {

std::string reason(const std::filesystem::path& file, const std::string& what) {
  return file.string() + ": " + what;
}

}  // namespace

bool SimBoard::load_flash(const std::filesystem::path& file, std::string& error) {
  std::error_code code;
  if (!std::filesystem::exists(file, code)) {
    // exists() is false for a missing file too; only a set code means that the check itself
    // failed.
    if (code) {
      error = reason(file, code.message());
      return false;
    }
    flash().fill(protocol::erased);
    return true;
  }
  const auto size = std::filesystem::file_size(file, code);
  if (code) {
    error = reason(file, code.message());
    return false;
  }
  if (size != flash_size) {
    error = reason(file, "holds " + std::to_string(size) + " bytes; a FLASH file holds exactly " +
                             std::to_string(flash_size));
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::array<std::uint8_t, flash_size> bytes;
  if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
    error = reason(file, std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  flash() = bytes;
  return true;
}

bool SimBoard::save_flash(const std::filesystem::path& file, std::string& error) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(flash().data()),
              static_cast<std::streamsize>(flash().size()));
  // Closing flushes what is still buffered, so a late write error is caught below.
  if (out) out.close();
  if (!out) {
    error = reason(file, std::string("cannot be written: ") + std::strerror(errno));
    return false;
  }
  return true;
}

bool erase_flash_file(const std::filesystem::path& file, std::string& error) {
  SimBoard erased;
  return erased.save_flash(file, error);
}

}  // namespace board
