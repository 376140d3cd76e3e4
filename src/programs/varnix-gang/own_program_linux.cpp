/*
 * Finds the running executable's path by reading the kernel's /proc link.
 */
#include "programs/varnix-gang/own_program.h"

#include <system_error>

namespace gang {

std::optional<std::filesystem::path> own_program_path() {
  std::error_code error;
  // With an error_code, an unreadable link yields nullopt below instead of throwing.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
}

}  // namespace gang
