/*
 * Turns a run's record into one line of JSON. run_record_json fills an ordered object field by
 * field, so the order of its assignments is the order of the keys in the line; small builders make
 * the nested objects, and an optional value that is not there becomes null rather than a missing
 * key. Text that may hold foreign bytes goes through utf8_text first, which relies on utf8_length
 * to tell whole characters from stray bytes. Nothing is kept between calls.
 */
#include "programs/varnix/record_json.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace varnix {

namespace {

using Json = nlohmann::ordered_json;

// The length of the UTF-8 character at `at`, or 0 when the bytes there are
// none (a stray continuation byte, an overlong form, a surrogate, past
// U+10FFFF, or cut short).
std::size_t utf8_length(std::string_view bytes, std::size_t at) {
  // Where char is signed, a byte from 0x80 up would be negative and fail the range tests below,
  // hence the cast.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t low = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so the two-byte leads start at C2. `low`
  // is the smallest code that needs the length.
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
  // Tested before the continuation bytes are read, so that a character cut short never leads past
  // the end of the view.
  if (at + length > bytes.size()) return 0;
  // The mask keeps the lead's own code bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // For D0 9D the lead gives 0x10, and the loop makes 0x10 << 6 | 0x1D = 0x41D.
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  // The lead does not rule these out, the decoded value does: E0 80 80 gives 0, below 0x800; ED A0
  // 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The character U+00XX for the byte XX.
void append_latin1(std::string& text, unsigned char byte) {
  // Two bytes are right only for 0x80 to 0xFF, and a smaller byte does not get here, as
  // utf8_length takes it for a character. E9 becomes C3 A9.
  text += static_cast<char>(0xC0 | (byte >> 6));
  text += static_cast<char>(0x80 | (byte & 0x3F));
}

// Upper case, filled with zeros to at least `digits` places: 0x3F with 4 gives 003F.
std::string hex_text(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string hex_bytes(std::string_view bytes) {
  std::string hex;
  char digits[4];
  for (char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

// Seconds to the microsecond, as the record has always given them.
double seconds_of(platform::Nanos duration) {
  // Rounded as whole microseconds first: 2315400700 ns is 2315400.7, so 2315401, and the record
  // says 2.315401.
  return std::round(static_cast<double>(duration) / 1e3) / 1e6;
}

// An empty string that is present stays an empty string; only an absent one is null.
Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(utf8_text(*value)) : Json(nullptr);
}

// A name, and beside it the raw bytes in hexadecimal (key + "_hex") when
// they are not UTF-8.
void put_name(Json& j, const std::string& key, const std::optional<std::string>& value) {
  j[key] = text_or_null(value);
  // The text alone cannot tell the lone byte E9 from a real é, as both read é in it; the added
  // key, here with e9, marks the first case.
  if (value && !is_utf8(*value)) j[key + "_hex"] = hex_bytes(*value);
}

Json strings(const std::vector<std::string>& lines) {
  Json list = Json::array();
  for (const std::string& line : lines) list.push_back(utf8_text(line));
  return list;
}

Json file_json(const RunRecord::File& file) {
  Json j;
  put_name(j, "name", file.name);
  j["size"] = file.size ? Json(*file.size) : Json(nullptr);
  put_name(j, "path", file.path);
  j["sha256"] = text_or_null(file.sha256);
  j["role"] = file.role;
  return j;
}

Json usb_json(const std::optional<RunRecord::Usb>& usb) {
  if (!usb) return nullptr;
  const auto id = [](const std::optional<std::uint16_t>& value) {
    return value ? Json(hex_text(*value, 4)) : Json(nullptr);
  };
  const auto text = [](const std::string& value) {
    // These strings are not optional, so an empty one is what stands for a value not known.
    return value.empty() ? Json(nullptr) : Json(utf8_text(value));
  };
  return Json{{"vendor_id", id(usb->vendor_id)},
              {"product_id", id(usb->product_id)},
              {"serial_number", text(usb->serial_number)},
              {"manufacturer", text(usb->manufacturer)},
              {"product", text(usb->product)},
              {"description", text(usb->description)}};
}

Json verify_json(const std::optional<VerifyResult>& verify) {
  if (!verify) return nullptr;
  const VerifyResult& v = *verify;
  Json first = nullptr;
  // The first_ fields are read only when a difference was counted; otherwise the record gets null
  // for them.
  if (v.differences != 0) {
    first = Json{{"address", hex_text(v.first_address, 4)},
                 {"written", hex_text(v.first_written, 2)},
                 {"read", hex_text(v.first_read, 2)}};
  }
  return Json{{"completed", v.completed},
              {"bytes_checked", v.checked},
              {"differences", v.differences},
              {"first_difference", first}};
}

Json ending_json(const std::optional<RunRecord::Ending>& ending) {
  if (!ending) return nullptr;
  return Json{
      {"cause", ending->cause}, {"signal", ending->signal}, {"phase", text_or_null(ending->phase)}};
}

// Why the run failed, where, and in the words it said: null for a success.
Json failure_json(const RunRecord& r) {
  // The kind alone decides: without it the whole object is null, even if a message or a phase is
  // set.
  if (!r.failure_kind) return nullptr;
  return Json{{"kind", failure_kind_name(*r.failure_kind)},
              {"phase", text_or_null(r.failed_phase)},
              {"message", text_or_null(r.message)}};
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

std::string utf8_text(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_length(bytes, at);
    if (length == 0) {
      append_latin1(text, static_cast<unsigned char>(bytes[at]));
      // Only one byte is passed over, so that a character right after it is still found: E2 41
      // gives U+00E2 and then A.
      ++at;
      continue;
    }
    text.append(bytes.substr(at, length));
    at += length;
  }
  return text;
}

std::string run_record_json(const RunRecord& r) {
  Json j;
  j["record_version"] = run_record_version;
  j["version"] = utf8_text(r.version);
  j["started"] = r.started;
  j["operation"] = text_or_null(r.operation);
  Json files = Json::array();
  for (const RunRecord::File& file : r.files) files.push_back(file_json(file));
  j["files"] = files;
  char crc[16];
  // Filled only when there is a CRC, and read below under the same condition.
  if (r.crc32) std::snprintf(crc, sizeof crc, "%08x", *r.crc32);
  j["crc32"] = r.crc32 ? Json(crc) : Json(nullptr);
  j["bytes"] = r.bytes ? Json(*r.bytes) : Json(nullptr);
  Json phases = Json::array();
  for (const RunRecord::Phase& phase : r.phases)
    phases.push_back(Json{{"name", phase.name}, {"seconds", seconds_of(phase.duration)}});
  j["phases"] = phases;
  j["port"] = text_or_null(r.port);
  put_name(j, "device", r.device);
  j["outcome"] = r.outcome;
  j["exit_code"] = r.exit_code;
  j["failed_phase"] = text_or_null(r.failed_phase);
  j["message"] = text_or_null(r.message);
  j["host_notes"] = strings(r.host_notes);
  // Fields added since the first layout go after the first layout's own.
  j["ended_by"] = ending_json(r.ended_by);
  j["verify_requested"] = r.verify_requested;
  j["verify"] = verify_json(r.verify);
  j["console_errors"] = strings(r.console_errors);
  j["stderr"] = strings(r.stderr_lines);
  put_name(j, "host", r.host);
  put_name(j, "station", r.station);
  put_name(j, "unit", r.unit);
  j["usb"] = usb_json(r.usb);
  j["failure"] = failure_json(r);
  j["session"] = r.session;
  j["id"] = r.id;
  j["ended"] = r.ended;
  j["seconds"] = std::round(r.seconds * 1e6) / 1e6;
  j["argv"] = strings(r.argv);
  put_name(j, "operator", r.operator_name);
  put_name(j, "product", r.product);
  put_name(j, "work_order", r.work_order);
  put_name(j, "serial", r.serial);
  // An indent of -1 keeps it all on one line, and false leaves non-ASCII text as it is, without
  // escapes. With `replace`, bad bytes in a field that did not go through utf8_text become U+FFFD;
  // the default handler would throw and the record would be lost.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varnix
