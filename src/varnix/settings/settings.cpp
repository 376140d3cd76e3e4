/*
 * Holds the run-wide records and puts them all, run notes included, back to their defaults.
 */
#include "varnix/settings/settings.h"

#include "varnix/settings/run_notes.h"

namespace varnix {

Settings settings;
InputFileList input_files;
std::string dump_file_name;

void common_records_reset() {
  settings = Settings{};
  input_files = InputFileList{};
  dump_file_name.clear();
  run_notes = RunNotes{};
}

}  // namespace varnix
