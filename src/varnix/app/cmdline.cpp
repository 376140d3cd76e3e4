#include "varnix/app/cmdline.h"

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "varnix/image/hex_digit.h"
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
    return true;
  }
  if (port >= '1' && port <= '4') settings.port_index = static_cast<std::int16_t>(port - '1');
  if (char_at(arg, 3) == ',' && is_decimal_digit(char_at(arg, 4))) {
    const auto irq = static_cast<std::int16_t>(char_at(arg, 4) - '0');
    if (irq_serves_the_pc(irq)) return false;
    run.irq = irq;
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
  if (value.has_number) settings.loader_offset = read_hex(value.number);
  settings.loader_file = std::string(value.name);
  if (!platform::file_exists(settings.loader_file)) {
    verbose_print("Файл загрузчика %s не найден!\n", settings.loader_file);
    report_missing_file(settings.loader_file);
    platform::process_exit(exit_failure);
  }
}

void option_r(std::string_view arg) {
  const std::int32_t baud = read_decimal(arg.substr(2));
  if (baud >= 1 && baud < baud_limit) settings.baud = baud;
}

void option_y(std::string_view arg) {
  const std::int32_t delay = read_decimal(arg.substr(2));
  if (delay >= 1) settings.block_delay_ms = static_cast<std::uint16_t>(delay);
}

void option_l(std::string_view arg) {
  const char digit = char_at(arg, 2);
  if (digit == '0' || digit == '1') settings.one_wire = static_cast<std::int16_t>(digit - '0');
}

void option_g(std::string_view arg) {
  settings.page_select = 1;
  settings.page_number = static_cast<std::int16_t>(char_at(arg, 2) - '0');
}

// Handles one option; false for a letter that names none.
bool apply_option(std::string_view arg, RunValues& run) {
  switch (ascii_lower(char_at(arg, 1))) {
    case 'a':
      settings.full_erase = 1;
      return true;
    case 'd':
      settings.dump_after_write = 1;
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
      return true;
    case 'o':
      settings.loader_start = read_hex(arg.substr(2));
      return true;
    case 'p':
      return option_p(arg, run);
    case 'q':
      run.quiet = 1;
      return true;
    case 'r':
      option_r(arg);
      return true;
    case 's':
      option_s(arg);
      return true;
    case 't':
      settings.read_mode = 1;
      return true;
    case 'w':
      settings.no_bootstrap = 1;
      return true;
    case 'y':
      option_y(arg);
      return true;
    default:
      return false;
  }
}

void add_input_file(std::string_view arg) {
  const NameAndNumber value = split_at_comma(arg);
  const std::string typed(value.name);
  if (!platform::file_exists(typed)) {
    verbose_print("Файл %s не найден!\n", typed);
    report_missing_file(typed);
    platform::process_exit(exit_failure);
  }
  InputFile entry{typed, value.has_number ? read_hex(value.number) : settings.default_file_address};
  for (char& ch : entry.name) ch = ascii_upper(ch);
  input_files.entries.push_back(std::move(entry));
}

bool is_option(std::string_view arg) { return char_at(arg, 0) == '-' || char_at(arg, 0) == '/'; }

}  // namespace

void parse_command_line(int argc, const char* const* argv, RunValues& run) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (!is_option(arg)) {
      add_input_file(arg);
    } else if (!apply_option(arg, run)) {
      verbose_print("Неверная опция: %s !\n", std::string(arg));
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
