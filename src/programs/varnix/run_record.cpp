/*
 * Builds the record of one run as it goes. The constructor stamps the start and the ids,
 * phase_begins and end_phase time the phases by the clock it was given, and take_image sums up
 * what is written. stop drops that clock, and finish then fills in the exit code, the outcome and
 * the files. finish comes last, since it reads the phases and the failed phase gathered before it.
 */
#include "programs/varnix/run_record.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "platform/host/dos_files.h"
#include "programs/common/record_stamps.h"
#include "programs/varnix/crc32.h"
#include "varnix/image/image.h"
#include "varnix/target/flash_program.h"

namespace varnix {

namespace {

std::optional<std::uintmax_t> file_size(const std::string& name) {
  std::error_code error;
  const auto path = platform::dos_resolve(name, std::filesystem::current_path(error));
  const auto size = std::filesystem::file_size(path, error);
  // A file that is missing or cannot be measured has no size; the record still lists it.
  if (error) return std::nullopt;
  return size;
}

}  // namespace

RunRecorder::RunRecorder(Clock clock) : clock_(std::move(clock)) {
  record_.started = iso8601_time(std::chrono::system_clock::now());
  record_.session = random_uuid();
  record_.id = random_uuid();
}

void RunRecorder::phase_begins(Phase phase) {
  if (!clock_) return;
  const std::string_view name = phase_name(phase);
  // A repeat of the phase under way changes nothing, so its time runs from the first call. Only
  // the last entry is compared: a phase that comes back after another gets a second entry.
  if (!record_.phases.empty() && record_.phases.back().name == name) return;
  end_phase();
  record_.phases.push_back({std::string(name), 0});
  phase_start_ = clock_();
}

// The stage is the phase under way.
void RunRecorder::stage_failed(RunStage) {
  if (!record_.phases.empty()) record_.failed_phase = record_.phases.back().name;
}

void RunRecorder::end_phase() {
  if (!clock_ || !phase_start_ || record_.phases.empty()) return;
  record_.phases.back().duration = clock_() - *phase_start_;
  // Cleared so that a second call cannot stretch a phase that has already ended.
  phase_start_.reset();
}

// The blocks that the write sends, as it cuts them; the image is released
// by the write, so this is the last moment it is whole.
void RunRecorder::take_image(const std::uint8_t* image) {
  if (image == nullptr) return;
  std::uint32_t crc = 0;
  std::uint32_t count = 0;
  for (auto block = image_next_block(image, 0); block;
       block = image_next_block(image, block->end)) {
    // The CRC goes on from block to block, as over one stream; gaps between blocks enter neither
    // it nor the count.
    crc = crc32_update(crc, image + block->start, block->length());
    count += block->length();
  }
  record_.crc32 = crc;
  record_.bytes = count;
}

std::optional<std::string> RunRecorder::current_phase() const {
  if (record_.phases.empty()) return std::nullopt;
  return record_.phases.back().name;
}

void RunRecorder::stop() {
  // Before the clock is dropped, as the last phase is timed by it. Without a clock, later phases
  // are ignored.
  end_phase();
  clock_ = nullptr;
}

void RunRecorder::finish(int exit_code, const std::optional<RunPlan>& plan,
                         const std::vector<RunRecord::File>& read,
                         std::optional<std::uint32_t> bytes) {
  if (clock_) stop();
  record_.ended = iso8601_time(std::chrono::system_clock::now());
  record_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
  record_.exit_code = exit_code;
  // 0 is success, 1 failure, and any other code, such as a refusal's 2, host-error.
  record_.outcome = exit_code == 0 ? "success" : exit_code == 1 ? "failure" : "host-error";
  const bool read_mode = plan && plan->read_mode;
  if (plan && plan->read_whole) record_.operation = read_mode ? "read" : "write";
  const auto add = [&](const std::string& name, const std::string& role) {
    for (const RunRecord::File& file : read) {
      // Name and role must both match, so that a file used as input and as loader gets the entry
      // of each use. One that was not read is listed below with its size now and no hash.
      if (file.name == name && file.role == role) return record_.files.push_back(file);
    }
    record_.files.push_back({name, file_size(name), std::nullopt, std::nullopt, role});
  };
  if (plan) {
    for (const std::string& name : plan->inputs) add(name, "input");
    if (plan->missing_input) add(*plan->missing_input, "input");
    if (plan->loader_file) add(*plan->loader_file, "loader");
  }
  // A step that fails without a stage of its own (the link, the input
  // files) is the last one before the closing.
  if (exit_code == 1 && !record_.failed_phase && record_.phases.size() >= 2 &&
      record_.phases.back().name == phase_name(Phase::Done))
    record_.failed_phase = record_.phases[record_.phases.size() - 2].name;
  // A failed run claims no byte count, even if take_image made one; after a success the caller's
  // count, when given, replaces that one. The CRC stays either way.
  if (exit_code != 0) {
    record_.bytes.reset();
  } else if (bytes) {
    record_.bytes = bytes;
  }
}

}  // namespace varnix
