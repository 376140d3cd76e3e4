#include "varnix/app/cmdline.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "varnix/image/hex_digit.h"
#include "varnix/serial/serial_port.h"
#include "varnix/settings/run_notes.h"
#include "varnix/settings/settings.h"
#include "varnix/settings/verbose_print.h"

namespace varnix {

namespace {

constexpr std::int32_t baud_limit = 57600;  // -r takes 1..57599
constexpr int exit_failure = 1;

// The character at `index`, or NUL past the end of the argument.
char char_at(std::string_view text, std::size_t index) {
  return index < text.size() ? text[index] : '\0';
}

char ascii_lower(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}
char ascii_upper(char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}
bool is_decimal_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Hexadecimal digits up to the first other character, kept in 16 bits.
std::uint16_t read_hex(std::string_view text) {
  std::uint16_t value = 0;
  for (char ch : text) {
    const int digit = hex_digit_value(ch);
    if (digit < 0) break;
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// Decimal digits up to the first other character, in a 32-bit accumulator
// that wraps as the original's did (unsigned arithmetic keeps that defined).
std::int32_t read_decimal(std::string_view text) {
  std::uint32_t value = 0;
  for (char ch : text) {
    if (!is_decimal_digit(ch)) break;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  return static_cast<std::int32_t>(value);
}

// What the readers above leave of a number text: its digits and the rest,
// which they do not read.
struct NumberText {
  std::string_view digits;
  std::string_view rest;
};

template <class IsDigit>
NumberText split_number(std::string_view text, IsDigit is_digit) {
  std::size_t end = 0;
  while (end < text.size() && is_digit(text[end])) ++end;
  return {text.substr(0, end), text.substr(end)};
}

bool is_hex_digit(char ch) { return hex_digit_value(ch) >= 0; }

void note(NoteKind kind, std::string_view arg, std::string_view text, std::uint32_t value = 0) {
  note_command_line({kind, std::string(arg), std::string(text), 0, value, 0});
}

void note_rest(std::string_view arg, std::string_view rest) {
  if (!rest.empty()) note(NoteKind::IgnoredText, arg, rest);
}

// A hexadecimal number of more than four digits keeps its last four; text
// after its digits is not read.
void note_hex(std::string_view arg, std::string_view text) {
  const NumberText number = split_number(text, is_hex_digit);
  std::string_view significant = number.digits;
  while (significant.size() > 4 && significant.front() == '0') significant.remove_prefix(1);
  if (significant.size() > 4) note(NoteKind::TruncatedValue, arg, number.digits, read_hex(text));
  note_rest(arg, number.rest);
}

// The decimal number as written, or none when it is beyond 32 bits and the
// reader's accumulator wrapped.
std::optional<std::uint64_t> exact_decimal(std::string_view digits) {
  std::uint64_t value = 0;
  for (char ch : digits) {
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return value;
}

struct NameAndNumber {
  std::string_view name;
  std::string_view number;  // after the first ","
  bool has_number = false;
};

NameAndNumber split_at_comma(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, comma), text.substr(comma + 1), true};
}

// The timer, the keyboard and the cascade to the second 8259: a port hooked
// there would take the line from the PC's own device.
bool irq_serves_the_pc(std::int16_t irq) { return irq >= 0 && irq <= 2; }

// false when the interrupt line given is one the port may not take; the port
// is chosen all the same and keeps its own line.
bool option_p(std::string_view arg, RunValues& run) {
  const char port = char_at(arg, 2);
  if (ascii_lower(port) == 'a') {
    settings.port_index = -1;
    note_rest(arg, arg.substr(3));
    return true;
  }
  if (port >= '1' && port <= '4') {
    settings.port_index = static_cast<std::int16_t>(port - '1');
  } else {
    note(NoteKind::DroppedValue, arg, arg.substr(2, 1));
  }
  if (char_at(arg, 3) == ',' && is_decimal_digit(char_at(arg, 4))) {
    const auto irq = static_cast<std::int16_t>(char_at(arg, 4) - '0');
    if (irq_serves_the_pc(irq)) {
      note(NoteKind::DroppedValue, arg, arg.substr(3, 2));
      return false;
    }
    run.irq = irq;
    note_rest(arg, arg.substr(5));
  } else if (char_at(arg, 3) == ',') {
    note(NoteKind::DroppedValue, arg, arg.substr(3));
  } else if (arg.size() > 3) {
    note_rest(arg, arg.substr(3));
  }
  return true;
}

// The host's words for a file that is not there: the open says why.
void report_missing_file(const std::string& name) {
  const platform::File probe(
      platform::file_open(name, platform::FileAccess::ReadOnly, platform::FileMode::Binary));
  if (!probe.is_open()) platform::file_report_failure();
}

void option_s(std::string_view arg) {
  const NameAndNumber value = split_at_comma(arg.substr(2));
  if (value.has_number) {
    settings.loader_offset = read_hex(value.number);
    note_hex(arg, value.number);
  }
  settings.loader_file = std::string(value.name);
  if (!platform::file_exists(settings.loader_file)) {
    verbose_print("Файл загрузчика %s не найден!\n", settings.loader_file);
    report_missing_file(settings.loader_file);
    platform::process_exit(exit_failure);
  }
}

void option_r(std::string_view arg) {
  const std::int32_t baud = read_decimal(arg.substr(2));
  const NumberText number = split_number(arg.substr(2), is_decimal_digit);
  const std::optional<std::uint64_t> exact = exact_decimal(number.digits);
  if (baud >= 1 && baud < baud_limit) {
    settings.baud = baud;
    if (exact != static_cast<std::uint64_t>(baud))
      note(NoteKind::TruncatedValue, arg, number.digits, static_cast<std::uint32_t>(baud));
    note_rest(arg, number.rest);
    if (!baud_divisor(baud))
      note(NoteKind::UnsetSpeed, arg, number.digits, static_cast<std::uint32_t>(baud));
  } else {
    note(NoteKind::DroppedValue, arg, arg.substr(2));
  }
}

void option_y(std::string_view arg) {
  const std::int32_t delay = read_decimal(arg.substr(2));
  const NumberText number = split_number(arg.substr(2), is_decimal_digit);
  if (delay >= 1) {
    settings.block_delay_ms = static_cast<std::uint16_t>(delay);
    if (exact_decimal(number.digits) != settings.block_delay_ms)
      note(NoteKind::TruncatedValue, arg, number.digits, settings.block_delay_ms);
    note_rest(arg, number.rest);
  } else {
    note(NoteKind::DroppedValue, arg, arg.substr(2));
  }
}

void option_l(std::string_view arg) {
  const char digit = char_at(arg, 2);
  if (digit == '0' || digit == '1') {
    settings.one_wire = static_cast<std::int16_t>(digit - '0');
    note_rest(arg, arg.substr(3));
  } else {
    note(NoteKind::DroppedValue, arg, arg.substr(2));
  }
}

void option_g(std::string_view arg) {
  settings.page_select = 1;
  settings.page_number = static_cast<std::int16_t>(char_at(arg, 2) - '0');
  if (!is_decimal_digit(char_at(arg, 2)))
    note(NoteKind::NoDigit, arg, arg.substr(std::min<std::size_t>(arg.size(), 2), 1),
         static_cast<std::uint16_t>(settings.page_number));
  if (arg.size() > 3) note_rest(arg, arg.substr(3));
}

// An option without a value does not read what follows its letter.
void flag_option(std::int16_t& flag, std::string_view arg) {
  flag = 1;
  note_rest(arg, arg.substr(2));
}

// Handles one option; false for a letter that names none.
bool apply_option(std::string_view arg, RunValues& run) {
  switch (ascii_lower(char_at(arg, 1))) {
    case 'a':
      flag_option(settings.full_erase, arg);
      return true;
    case 'd':
      flag_option(settings.dump_after_write, arg);
      return true;
    case 'g':
      option_g(arg);
      return true;
    case 'h':
      print_usage();
      platform::process_exit(exit_failure);
    case 'l':
      option_l(arg);
      return true;
    case 'm':
      settings.verbose = 0;
      note_rest(arg, arg.substr(2));
      return true;
    case 'o':
      settings.loader_start = read_hex(arg.substr(2));
      if (split_number(arg.substr(2), is_hex_digit).digits.empty())
        note(NoteKind::EmptyValue, arg, {});
      note_hex(arg, arg.substr(2));
      return true;
    case 'p':
      return option_p(arg, run);
    case 'q':
      flag_option(run.quiet, arg);
      return true;
    case 'r':
      option_r(arg);
      return true;
    case 's':
      option_s(arg);
      return true;
    case 't':
      flag_option(settings.read_mode, arg);
      return true;
    case 'w':
      flag_option(settings.no_bootstrap, arg);
      return true;
    case 'y':
      option_y(arg);
      return true;
    default:
      return false;
  }
}

void add_input_file(std::string_view arg, RunValues& run) {
  const NameAndNumber value = split_at_comma(arg);
  const std::string typed(value.name);
  if (!platform::file_exists(typed)) {
    verbose_print("Файл %s не найден!\n", typed);
    report_missing_file(typed);
    run.missing_input = typed;
    platform::process_exit(exit_failure);
  }
  if (value.has_number) note_hex(arg, value.number);
  InputFile entry{typed, value.has_number ? read_hex(value.number) : settings.default_file_address,
                  typed};
  for (char& ch : entry.name) ch = ascii_upper(ch);
  input_files.entries.push_back(std::move(entry));
}

bool is_option(std::string_view arg) {
  return argument_is_option(arg, platform::host_paths_begin_with_slash(), platform::file_exists);
}

// "/s../loaders/ldr.bin": the loader option with a path of the host's.
bool is_loader_option(std::string_view arg, const FileExists& exists) {
  return ascii_lower(char_at(arg, 1)) == 's' && exists(split_at_comma(arg.substr(2)).name);
}

}  // namespace

bool argument_is_option(std::string_view arg, bool slash_paths, const FileExists& exists) {
  if (char_at(arg, 0) == '-') return true;
  if (char_at(arg, 0) != '/') return false;
  if (!slash_paths) return true;
  const std::string_view name = split_at_comma(arg).name;
  if (exists(name)) return false;
  return name.find('/', 1) == std::string_view::npos || is_loader_option(arg, exists);
}

void parse_command_line(int argc, const char* const* argv, RunValues& run) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (!is_option(arg)) {
      add_input_file(arg, run);
    } else {
      const std::size_t noted = run_notes.command_line.size();
      if (apply_option(arg, run)) continue;
      verbose_print("Неверная опция: %s !\n", std::string(arg));
      // A refused value (-p2,1) has its own note already.
      if (run_notes.command_line.size() == noted) note(NoteKind::InvalidOption, arg, {});
    }
  }
}

void print_usage() {
  platform::console_print("Загрузчик bootstrap KVX v%0.2f (rev A)\n", program_version);
  platform::console_print(
      "Командная строка: VARNIX FILENAME.hex OPTIONS\n"
      "OPTIONS:\n"
      "  [file]<,addr> загрузка доп. файла с адреса addr(hex) (%04Xh по умолч.)\n"
      "\t\tнапр: +tbl.d16,8000 - загрузка файла tbl.d16 с адреса 8000h\n"
      " -p[1..4|a]<,I> выбор порта RS232 (по умолчанию - COM2), I - IRQ порта \n"
      " -r[baud] - baud rate для RS232 (по умолчанию 57600)\n"
      " -l[0|1] установить однопроводный(1-по умолч.) или двупродный(0) режим RS232\n"
      " -s[file]<,offs> выбор файла загрузки, offs(hex) - смещение кода в файле\n"
      "   (по умолч. %s,%04Xh)\n"
      " -o[addr] адрес запуска программы загрузки (по умолч. %04Xh)\n"
      " -y[delay] задержка между посылками блоков (по умолч. 6 ms, для DOS нужно 10)\n"
      " -d создание дампа памяти после загрузки (FILENAME.DMP)\n"
      " -a полное стирание FLASH (по умолч. стирание по секторам)\n"
      " -q отключение звукового сигнала\n"
      " -w загрузка без bootstrap\n"
      " -t чтение памяти в файл\n"
      " -h вывод справки\n",
      settings.default_file_address, settings.loader_file, settings.loader_offset,
      settings.loader_start);
}

void print_second_banner() {
  platform::console_print("  Загрузчик bootstrap KVX v%0.2f (B)\n", program_version);
}

}  // namespace varnix
