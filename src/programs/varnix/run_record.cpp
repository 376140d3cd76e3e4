#include "programs/varnix/run_record.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/host/dos_files.h"
#include "programs/common/record_stamps.h"
#include "varnix/image/image.h"
#include "varnix/target/flash_program.h"

namespace varnix {

namespace {

// The length of the UTF-8 character at `at`, or 0 when the bytes there are
// none (a stray continuation byte, an overlong form, a surrogate, past
// U+10FFFF, or cut short).
std::size_t utf8_length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t low = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string json_string(std::string_view bytes) {
  std::string text = "\"";
  char escape[8];
  for (std::size_t at = 0; at < bytes.size();) {
    const auto code = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = utf8_length(bytes, at);
    if (length > 1) {
      text.append(bytes.substr(at, length));
      at += length;
      continue;
    }
    if (code == '"' || code == '\\') {
      text += '\\';
      text += static_cast<char>(code);
    } else if (code < 0x20 || code == 0x7F || length == 0) {
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      text += escape;
    } else {
      text += static_cast<char>(code);
    }
    ++at;
  }
  text += '"';
  return text;
}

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
    text_ += json_string(value);
  }
  // A name, and beside it the raw bytes in hexadecimal (key + "_hex") when
  // they are not UTF-8.
  void name(std::string_view key_name, std::string_view value) {
    key(key_name);
    string(value);
    if (is_utf8(value)) return;
    key(std::string(key_name) + "_hex");
    std::string hex;
    char digits[4];
    for (char c : value) {
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
      hex += digits;
    }
    string(hex);
  }
  void boolean(bool value) {
    comma();
    text_ += value ? "true" : "false";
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
      text_ += c;
    }
  }

  std::string text_;
  bool first_ = true;
};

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

namespace {

std::string hex_text(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void put_strings(Json& j, std::string_view key, const std::vector<std::string>& lines) {
  j.key(key);
  j.open('[');
  for (const std::string& line : lines) j.string(line);
  j.close(']');
}

void put_optional_name(Json& j, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    j.name(key, *value);
  } else {
    j.key(key);
    j.null();
  }
}

void put_id(Json& j, std::string_view key, const std::optional<std::uint16_t>& id) {
  j.key(key);
  j.optional(id, [&](std::uint16_t v) { j.string(hex_text(v, 4)); });
}

void put_usb(Json& j, const std::optional<RunRecord::Usb>& usb) {
  j.key("usb");
  if (!usb) {
    j.null();
    return;
  }
  j.open('{');
  put_id(j, "vendor_id", usb->vendor_id);
  put_id(j, "product_id", usb->product_id);
  const auto text = [&](std::string_view key, const std::string& value) {
    j.key(key);
    if (value.empty()) {
      j.null();
    } else {
      j.string(value);
    }
  };
  text("serial_number", usb->serial_number);
  text("manufacturer", usb->manufacturer);
  text("product", usb->product);
  text("description", usb->description);
  j.close('}');
}

void put_verify(Json& j, const RunRecord& r) {
  j.key("verify_requested");
  j.boolean(r.verify_requested);
  j.key("verify");
  if (!r.verify) {
    j.null();
    return;
  }
  const VerifyResult& v = *r.verify;
  j.open('{');
  j.key("completed");
  j.boolean(v.completed);
  j.key("bytes_checked");
  j.integer(v.checked);
  j.key("differences");
  j.integer(v.differences);
  j.key("first_difference");
  if (v.differences == 0) {
    j.null();
  } else {
    j.open('{');
    j.key("address");
    j.string(hex_text(v.first_address, 4));
    j.key("written");
    j.string(hex_text(v.first_written, 2));
    j.key("read");
    j.string(hex_text(v.first_read, 2));
    j.close('}');
  }
  j.close('}');
}

void put_ending(Json& j, const std::optional<RunRecord::Ending>& ending) {
  j.key("ended_by");
  if (!ending) {
    j.null();
    return;
  }
  j.open('{');
  j.key("cause");
  j.string(ending->cause);
  j.key("signal");
  j.string(ending->signal);
  j.key("phase");
  j.optional(ending->phase, [&](const std::string& v) { j.string(v); });
  j.close('}');
}

// Why the run failed, where, and in the words it said: null for a success.
void put_failure(Json& j, const RunRecord& r) {
  j.key("failure");
  if (!r.failure_kind) {
    j.null();
    return;
  }
  j.open('{');
  j.key("kind");
  j.string(failure_kind_name(*r.failure_kind));
  j.key("phase");
  j.optional(r.failed_phase, [&](const std::string& v) { j.string(v); });
  j.key("message");
  j.optional(r.message, [&](const std::string& v) { j.string(v); });
  j.close('}');
}

}  // namespace

std::string run_record_json(const RunRecord& r) {
  Json j;
  j.open('{');
  j.key("record_version");
  j.integer(run_record_version);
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
    j.name("name", file.name);
    j.key("size");
    j.optional(file.size, [&](std::uintmax_t v) { j.integer(static_cast<std::int64_t>(v)); });
    put_optional_name(j, "path", file.path);
    j.key("sha256");
    j.optional(file.sha256, [&](const std::string& v) { j.string(v); });
    j.key("role");
    j.string(file.role);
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
  put_optional_name(j, "device", r.device);
  j.key("outcome");
  j.string(r.outcome);
  j.key("exit_code");
  j.integer(r.exit_code);
  j.key("failed_phase");
  j.optional(r.failed_phase, [&](const std::string& v) { j.string(v); });
  j.key("message");
  j.optional(r.message, [&](const std::string& v) { j.string(v); });
  put_strings(j, "host_notes", r.host_notes);
  // Fields added since the first layout go after the first layout's own.
  put_ending(j, r.ended_by);
  put_verify(j, r);
  put_strings(j, "console_errors", r.console_errors);
  put_strings(j, "stderr", r.stderr_lines);
  put_optional_name(j, "host", r.host);
  put_optional_name(j, "station", r.station);
  put_optional_name(j, "unit", r.unit);
  put_usb(j, r.usb);
  put_failure(j, r);
  j.key("session");
  j.string(r.session);
  j.key("id");
  j.string(r.id);
  j.key("ended");
  j.string(r.ended);
  j.key("seconds");
  j.number(r.seconds);
  put_strings(j, "argv", r.argv);
  put_optional_name(j, "operator", r.operator_name);
  put_optional_name(j, "product", r.product);
  put_optional_name(j, "work_order", r.work_order);
  put_optional_name(j, "serial", r.serial);
  j.close('}');
  return j.text();
}

std::vector<std::string> console_error_lines(const std::vector<std::string>& printed) {
  // VARNIX's own words for a failure, wherever they stand in a line ("Поиск
  // bootstrap loader ... неудачно").
  static constexpr std::string_view marks[] = {
      "ОШИБКА",      "ERROR!",     "Error!",    "Ошибка",    "ошибка",
      "Block error", "Неудачн",    "неудачно",  "неудалась", "Неверная опция",
      "не найден!",  "NO Memory!", "прервана.", "прервано.", "слишком большой файл",
      "нет данных",
  };
  std::vector<std::string> errors;
  for (const std::string& line : printed) {
    for (std::string_view mark : marks) {
      if (line.find(mark) == std::string::npos) continue;
      // Lines are set off by blanks on the screen; the record keeps the words.
      const std::size_t first = line.find_first_not_of(' ');
      errors.push_back(line.substr(first, line.find_last_not_of(' ') + 1 - first));
      break;
    }
  }
  return errors;
}

std::string signal_abbreviation(int number) {
  static constexpr std::pair<int, const char*> names[] = {
      {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGABRT, "SIGABRT"},
#ifdef SIGHUP
      {SIGHUP, "SIGHUP"},       {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}, {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
#endif
#ifdef SIGIO
      {SIGIO, "SIGIO"},
#endif
#ifdef SIGPWR
      {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
      {SIGSTKFLT, "SIGSTKFLT"},
#endif
  };
  for (const auto& [signal, name] : names) {
    if (signal == number) return name;
  }
#ifdef SIGRTMIN
  if (number >= SIGRTMIN && number <= SIGRTMAX)
    return "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
#endif
  return "signal " + std::to_string(number);
}

std::string phase_words(const std::optional<std::string>& phase, bool read_mode) {
  if (!phase) return "before the port was opened";
  const std::string operation = read_mode ? "during the read-back" : "during the write";
  const std::pair<Phase, std::string> words[] = {
      {Phase::Link, "while the port was opened"},
      {Phase::Load, "while the input files were read"},
      {Phase::Reset, "at the reset prompt"},
      {Phase::Probe, "during the bootstrap"},
      {Phase::Upload, "during the bootstrap"},
      {Phase::Erase, operation},
      {Phase::Write, operation},
      {Phase::Verify, operation},
      {Phase::Read, operation},
      {Phase::Done, "while the run was closing"},
  };
  for (const auto& [which, text] : words) {
    if (*phase == phase_name(which)) return text;
  }
  return "during " + *phase;
}

std::optional<RunRecord::Usb> usb_identity(const std::string& device,
                                           const std::vector<platform::SerialPortInfo>& ports) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::weakly_canonical(device, error);
  for (const platform::SerialPortInfo& port : ports) {
    const bool same = port.path == device || (!error && port.path == target.string());
    if (!same || port.transport != platform::PortTransport::Usb) continue;
    return RunRecord::Usb{port.vid,          port.pid,     port.serial_number,
                          port.manufacturer, port.product, port.description};
  }
  return std::nullopt;
}

RunRecorder::RunRecorder(Clock clock) : clock_(std::move(clock)) {
  record_.started = iso8601_time(std::chrono::system_clock::now());
  record_.session = random_uuid();
  record_.id = random_uuid();
}

void RunRecorder::phase_begins(Phase phase) {
  if (!clock_) return;
  const std::string_view name = phase_name(phase);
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

std::optional<std::string> RunRecorder::current_phase() const {
  if (record_.phases.empty()) return std::nullopt;
  return record_.phases.back().name;
}

void RunRecorder::stop() {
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
  record_.outcome = exit_code == 0 ? "success" : exit_code == 1 ? "failure" : "host-error";
  const bool read_mode = plan && plan->read_mode;
  if (plan && plan->read_whole) record_.operation = read_mode ? "read" : "write";
  const auto add = [&](const std::string& name, const std::string& role) {
    for (const RunRecord::File& file : read) {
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
  if (exit_code != 0) {
    record_.bytes.reset();
  } else if (bytes) {
    record_.bytes = bytes;
  }
}

}  // namespace varnix
