#include "programs/varnix/run_record.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/host/dos_files.h"
#include "varnix/image/image.h"
#include "varnix/target/flash_program.h"
#include "varnix/target/memory_read.h"

namespace varnix {
namespace {

constexpr std::uint32_t crc_polynomial = 0xEDB88320;  // 04C11DB7h reflected

class Json {
 public:
  void key(std::string_view name) {
    comma();
    text_ += '"';
    for (char c : name) escape(c);
    text_ += "\":";
    first_ = true;
  }
  void string(std::string_view value) {
    comma();
    text_ += '"';
    for (char c : value) escape(c);
    text_ += '"';
  }
  void number(double value) {
    comma();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    text_ += buffer;
  }
  void integer(std::int64_t value) {
    comma();
    text_ += std::to_string(value);
  }
  void null() {
    comma();
    text_ += "null";
  }
  void open(char bracket) {
    comma();
    text_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    text_ += bracket;
    first_ = false;
  }
  template <class T, class Put>
  void optional(const std::optional<T>& value, Put put) {
    if (value) {
      put(*value);
    } else {
      null();
    }
  }
  const std::string& text() const { return text_; }

 private:
  void comma() {
    if (!first_) text_ += ',';
    first_ = false;
  }
  void escape(char c) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (code < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
      text_ += buffer;
    } else {
      text_ += c;  // UTF-8 goes as it is
    }
  }

  std::string text_;
  bool first_ = true;
};

// The calendar of the standard library: the same on every host.
std::string utc_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto today = floor<days>(now);
  const year_month_day date{today};
  const hh_mm_ss time{now - today};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

std::optional<std::uintmax_t> file_size(const std::string& name) {
  std::error_code error;
  const auto path = platform::dos_resolve(name, std::filesystem::current_path(error));
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc_polynomial & (0U - (crc & 1U)));
  }
  return ~crc;
}

std::string run_record_json(const RunRecord& r) {
  Json j;
  j.open('{');
  j.key("version");
  j.string(r.version);
  j.key("started");
  j.string(r.started);
  j.key("operation");
  j.optional(r.operation, [&](const std::string& v) { j.string(v); });
  j.key("files");
  j.open('[');
  for (const RunRecord::File& file : r.files) {
    j.open('{');
    j.key("name");
    j.string(file.name);
    j.key("size");
    j.optional(file.size, [&](std::uintmax_t v) { j.integer(static_cast<std::int64_t>(v)); });
    j.close('}');
  }
  j.close(']');
  j.key("crc32");
  j.optional(r.crc32, [&](std::uint32_t v) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", v);
    j.string(hex);
  });
  j.key("bytes");
  j.optional(r.bytes, [&](std::uint32_t v) { j.integer(v); });
  j.key("phases");
  j.open('[');
  for (const RunRecord::Phase& phase : r.phases) {
    j.open('{');
    j.key("name");
    j.string(phase.name);
    j.key("seconds");
    j.number(static_cast<double>(phase.duration) / static_cast<double>(platform::nanos_per_s));
    j.close('}');
  }
  j.close(']');
  j.key("port");
  j.optional(r.port, [&](const std::string& v) { j.string(v); });
  j.key("device");
  j.optional(r.device, [&](const std::string& v) { j.string(v); });
  j.key("outcome");
  j.string(r.outcome);
  j.key("exit_code");
  j.integer(r.exit_code);
  j.key("failed_phase");
  j.optional(r.failed_phase, [&](const std::string& v) { j.string(v); });
  j.key("message");
  j.optional(r.message, [&](const std::string& v) { j.string(v); });
  j.key("host_notes");
  j.open('[');
  for (const std::string& note : r.host_notes) j.string(note);
  j.close(']');
  j.close('}');
  return j.text();
}

std::string_view run_phase_name(RunPhase phase) {
  switch (phase) {
    case RunPhase::Link:
      return "link";
    case RunPhase::Load:
      return "load";
    case RunPhase::ResetPrompt:
      return "reset-prompt";
    case RunPhase::Bootstrap:
      return "bootstrap";
    case RunPhase::Operation:
      return "operation";
    case RunPhase::Closing:
      return "closing";
  }
  return "?";
}

RunRecorder::RunRecorder(Clock clock) : clock_(std::move(clock)) { record_.started = utc_now(); }

void RunRecorder::phase_begins(RunPhase phase) {
  if (!clock_) return;
  end_phase();
  record_.phases.push_back({std::string(run_phase_name(phase)), 0});
  phase_start_ = clock_();
}

// The stage is the phase under way.
void RunRecorder::stage_failed(RunStage) {
  if (!record_.phases.empty()) record_.failed_phase = record_.phases.back().name;
}

void RunRecorder::end_phase() {
  if (!clock_ || !phase_start_ || record_.phases.empty()) return;
  record_.phases.back().duration = clock_() - *phase_start_;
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
    crc = crc32_update(crc, image + block->start, block->length());
    count += block->length();
  }
  record_.crc32 = crc;
  record_.bytes = count;
}

void RunRecorder::stop() {
  end_phase();
  clock_ = nullptr;
}

void RunRecorder::finish(int exit_code, const std::optional<RunPlan>& plan) {
  if (clock_) stop();
  record_.exit_code = exit_code;
  record_.outcome = exit_code == 0 ? "success" : exit_code == 1 ? "failure" : "host-error";
  const bool read_mode = plan && plan->read_mode;
  if (plan && plan->read_whole) record_.operation = read_mode ? "read" : "write";
  if (plan) {
    for (const std::string& name : plan->inputs) record_.files.push_back({name, file_size(name)});
  }
  // A step that fails without a stage of its own (the link, the input
  // files) is the last one before the closing.
  if (exit_code == 1 && !record_.failed_phase && record_.phases.size() >= 2 &&
      record_.phases.back().name == run_phase_name(RunPhase::Closing))
    record_.failed_phase = record_.phases[record_.phases.size() - 2].name;
  if (exit_code != 0) {
    record_.bytes.reset();
  } else if (read_mode) {
    record_.bytes = read_buffer_bytes;
  }
}

}  // namespace varnix
