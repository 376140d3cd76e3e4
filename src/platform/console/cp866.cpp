// Code page 866, the Russian DOS code page, and the screen glyphs of its
// control codes as the PC's character generator draws them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/console/console.h"

namespace varnix::platform {
namespace {

// Unicode of each CP866 code as it appears on the text screen. 00h-1Fh and
// 7Fh are the character generator's pictures; 20h-7Eh are ASCII.
constexpr std::array<char32_t, 256> glyph_table = {
    // 00h-1Fh
    U' ',
    U'☺',
    U'☻',
    U'♥',
    U'♦',
    U'♣',
    U'♠',
    U'•',
    U'◘',
    U'○',
    U'◙',
    U'♂',
    U'♀',
    U'♪',
    U'♫',
    U'☼',
    U'►',
    U'◄',
    U'↕',
    U'‼',
    U'¶',
    U'§',
    U'▬',
    U'↨',
    U'↑',
    U'↓',
    U'→',
    U'←',
    U'∟',
    U'↔',
    U'▲',
    U'▼',
    // 20h-7Fh
    U' ',
    U'!',
    U'"',
    U'#',
    U'$',
    U'%',
    U'&',
    U'\'',
    U'(',
    U')',
    U'*',
    U'+',
    U',',
    U'-',
    U'.',
    U'/',
    U'0',
    U'1',
    U'2',
    U'3',
    U'4',
    U'5',
    U'6',
    U'7',
    U'8',
    U'9',
    U':',
    U';',
    U'<',
    U'=',
    U'>',
    U'?',
    U'@',
    U'A',
    U'B',
    U'C',
    U'D',
    U'E',
    U'F',
    U'G',
    U'H',
    U'I',
    U'J',
    U'K',
    U'L',
    U'M',
    U'N',
    U'O',
    U'P',
    U'Q',
    U'R',
    U'S',
    U'T',
    U'U',
    U'V',
    U'W',
    U'X',
    U'Y',
    U'Z',
    U'[',
    U'\\',
    U']',
    U'^',
    U'_',
    U'`',
    U'a',
    U'b',
    U'c',
    U'd',
    U'e',
    U'f',
    U'g',
    U'h',
    U'i',
    U'j',
    U'k',
    U'l',
    U'm',
    U'n',
    U'o',
    U'p',
    U'q',
    U'r',
    U's',
    U't',
    U'u',
    U'v',
    U'w',
    U'x',
    U'y',
    U'z',
    U'{',
    U'|',
    U'}',
    U'~',
    U'⌂',
    // 80h-AFh
    U'А',
    U'Б',
    U'В',
    U'Г',
    U'Д',
    U'Е',
    U'Ж',
    U'З',
    U'И',
    U'Й',
    U'К',
    U'Л',
    U'М',
    U'Н',
    U'О',
    U'П',
    U'Р',
    U'С',
    U'Т',
    U'У',
    U'Ф',
    U'Х',
    U'Ц',
    U'Ч',
    U'Ш',
    U'Щ',
    U'Ъ',
    U'Ы',
    U'Ь',
    U'Э',
    U'Ю',
    U'Я',
    U'а',
    U'б',
    U'в',
    U'г',
    U'д',
    U'е',
    U'ж',
    U'з',
    U'и',
    U'й',
    U'к',
    U'л',
    U'м',
    U'н',
    U'о',
    U'п',
    // B0h-DFh: shades, lines and blocks
    U'░',
    U'▒',
    U'▓',
    U'│',
    U'┤',
    U'╡',
    U'╢',
    U'╖',
    U'╕',
    U'╣',
    U'║',
    U'╗',
    U'╝',
    U'╜',
    U'╛',
    U'┐',
    U'└',
    U'┴',
    U'┬',
    U'├',
    U'─',
    U'┼',
    U'╞',
    U'╟',
    U'╚',
    U'╔',
    U'╩',
    U'╦',
    U'╠',
    U'═',
    U'╬',
    U'╧',
    U'╨',
    U'╤',
    U'╥',
    U'╙',
    U'╘',
    U'╒',
    U'╓',
    U'╫',
    U'╪',
    U'┘',
    U'┌',
    U'█',
    U'▄',
    U'▌',
    U'▐',
    U'▀',
    // E0h-FFh
    U'р',
    U'с',
    U'т',
    U'у',
    U'ф',
    U'х',
    U'ц',
    U'ч',
    U'ш',
    U'щ',
    U'ъ',
    U'ы',
    U'ь',
    U'э',
    U'ю',
    U'я',
    U'Ё',
    U'ё',
    U'Є',
    U'є',
    U'Ї',
    U'ї',
    U'Ў',
    U'ў',
    U'°',
    U'∙',
    U'·',
    U'√',
    U'№',
    U'¤',
    U'■',
    U'\u00A0',
};

// Codes that text output interprets instead of showing (and NUL): in a text
// they stand for themselves, so their pictures cannot be typed into one.
constexpr bool is_text_control(std::uint8_t code) {
  // Other low codes, such as 04h or 1Bh, are not listed: cp866_to_utf8 turns them into their
  // pictures, and utf8_to_cp866 maps those pictures back.
  return code == 0x00 || code == 0x07 || code == 0x08 || code == 0x09 || code == 0x0A ||
         code == 0x0D;
}

constexpr char unmapped = '?';

// The first byte carries the length mark and the top bits, each following byte six more bits.
// U+0416 gives 0xC0|0x10 = D0h and 0x80|0x16 = 96h. The value is not checked here; the callers
// pass entries of glyph_table.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The reverse of glyph_table, built on the first call and shared by later ones.
const std::unordered_map<char32_t, std::uint8_t>& code_of_glyph() {
  static const auto table = [] {
    std::unordered_map<char32_t, std::uint8_t> map;
    for (unsigned code = 0; code < glyph_table.size(); ++code) {
      auto c = static_cast<std::uint8_t>(code);
      // ASCII is left out because utf8_to_cp866 copies it without a lookup. The pictures of text
      // controls are left out so that a typed picture cannot turn into a control: the bullet drawn
      // for 07h becomes '?' instead of ringing the bell.
      if (is_text_control(c) || glyph_table[code] < 0x80) continue;
      map.emplace(glyph_table[code], c);
    }
    return map;
  }();
  return table;
}

// Decodes one UTF-8 sequence at `pos`; a malformed one yields nothing and
// consumes one byte.
bool decode_utf8(std::string_view text, std::size_t& pos, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The lead byte's high bits give the length. A stray continuation byte (80h-BFh) or F8h and
  // above gives 0 and is refused below.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  // Also catches a sequence cut off by the end of the text, before any byte past it is read.
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return false;
  }
  // The mask strips the length mark: 1Fh for two bytes, 0Fh for three, 07h for four. For D0h 96h
  // the lead leaves 10h, and the loop makes (10h << 6) | 16h = 416h.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      // Steps over the lead byte only, so a valid character right after it is not lost: D0h 41h
      // becomes "?A".
      ++pos;
      return false;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Smallest value that needs each length, indexed by length. It refuses overlong forms: C0h 80h
  // decodes to 0, which is below 80h.
  constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // A well-formed sequence is consumed whole even if its value is refused next, so the surrogate
  // EDh A0h 80h yields one '?', not three.
  pos += length;
  if (value < shortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return false;
  cp = value;
  return true;
}

}  // namespace

std::string utf8_to_cp866(std::string_view utf8) {
  std::string out;
  // Each decoding step consumes at least one byte and adds exactly one, so the output never
  // outgrows this.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    if (!decode_utf8(utf8, pos, cp)) {
      out += unmapped;
    } else if (cp < 0x80) {
      // Control bytes pass through unchanged, which is how line feeds and tabs in a text reach the
      // screen's teletype switch.
      out += static_cast<char>(cp);
    } else if (auto it = code_of_glyph().find(cp); it != code_of_glyph().end()) {
      out += static_cast<char>(it->second);
    } else {
      out += unmapped;
    }
  }
  return out;
}

std::string cp866_to_utf8(std::string_view cp866) {
  std::string out;
  // An estimate only: Cyrillic letters take two bytes, but line-drawing characters take three, and
  // the string then grows by itself.
  out.reserve(cp866.size() * 2);
  for (char c : cp866) {
    auto code = static_cast<std::uint8_t>(c);
    if (is_text_control(code)) {
      // Kept as the control itself, so line breaks and tabs in a text survive the conversion.
      out += c;
    } else {
      append_utf8(out, glyph_table[code]);
    }
  }
  return out;
}

std::string cp866_glyph(std::uint8_t code) {
  std::string out;
  // Makes no exception for text controls, unlike cp866_to_utf8: 0Ah gives its picture, not a line
  // break. Screen cells need this, since a cell can hold any code.
  append_utf8(out, glyph_table[code]);
  return out;
}

}  // namespace varnix::platform
