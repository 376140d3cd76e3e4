#pragma once
// Where the running program's own file is, for the varnix beside it.

#include <filesystem>
#include <optional>

namespace gang {

// The program's file, where the system tells it; none elsewhere, and the
// varnix on PATH is run instead.
std::optional<std::filesystem::path> own_program_path();

}  // namespace gang
