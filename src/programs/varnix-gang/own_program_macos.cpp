#include "programs/varnix-gang/own_program.h"

namespace gang {

// No /proc here: the varnix on PATH is run.
std::optional<std::filesystem::path> own_program_path() { return std::nullopt; }

}  // namespace gang
