/*
 * Draws random names until one can be created as a new directory: create_directory itself settles
 * whether a name is free, so two tests racing for one name cannot both get it.
 */
#include "tests/support/temp_directory.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace varnix::testing {

std::filesystem::path make_temp_directory(std::string_view prefix) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // The array has 37 bytes with its closing zero, so the last letter's index is 37 - 2 = 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '-';
    for (int i = 0; i < 6; ++i) name += letters[pick(random)];
    std::error_code error;
    // false: the name is taken; an error: no directory can be made there.
    if (std::filesystem::create_directory(base / name, error)) return base / name;
    if (error) break;
  }
  throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

}  // namespace varnix::testing
