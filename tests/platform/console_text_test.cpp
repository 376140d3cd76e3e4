// Code page 866 and the 16-bit formatted print.

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "tests/support/test_host.h"

namespace varnix::platform {
namespace {

// Checks the conversion between UTF-8 and CP866 codes in both directions, and the formatted print
// that cuts integers to the widths of a 16-bit program. The conversion is tried with whole texts,
// chosen characters, all 256 codes and the host's own converter, then with input that has no code.
// The print tests pass a braced list of arguments and compare the result as UTF-8, including what
// happens when arguments are missing, of the wrong kind or too many.
TEST(Cp866, SystemTextsSurviveTheRoundTrip) {
  const char* texts[] = {
      "Загрузчик bootstrap KVX v%0.2f (rev A)",
      "  Загрузчик bootstrap KVX v%0.2f (B)",
      "Командная строка: VARNIX FILENAME.hex OPTIONS",
      "  [file]<,addr> загрузка доп. файла с адреса addr(hex) (%04Xh по умолч.)",
      "\t\tнапр: +tbl.d16,8000 - загрузка файла tbl.d16 с адреса 8000h",
      " -p[1..4|a]<,I> выбор порта RS232 (по умолчанию - COM2), I - IRQ порта ",
      " -l[0|1] установить однопроводный(1-по умолч.) или двупродный(0) режим RS232",
      " -s[file]<,offs> выбор файла загрузки, offs(hex) - смещение кода в файле",
      " -y[delay] задержка между посылками блоков (по умолч. 6 ms, для DOS нужно 10)",
      " -d создание дампа памяти после загрузки (FILENAME.DMP)",
      " -a полное стирание FLASH (по умолч. стирание по секторам)",
      " -q отключение звукового сигнала",
      " -h вывод справки",
      "Неверная опция: %s !\n",
      "Файл загрузчика %s не найден!\n",
      "ОШИБКА! Не указан файл загрузки.\n",
      "Ошибка передачи! Addr:%04X Dump:[%04X]=%02hX ret=%02hX \n",
      "Стирание сектора С ...",
      "Считано: %ld байт; время чтения: %.2f sec.\n",
      "Записано: %u байт; время записи: %.2f sec.\n",
      "Подготовка бинарного файла %s (%x) ... ",
      "Старт программы загрузки (%04xh)...\n",
      "Установка страницы %d (%02x)\n",
      "Запись прервана.\n",
      "Чтение прервано.\n",
      "неудалась(%d)\n",
      "закончена (%d б.)\n",
      "───────────────────────────────────────────────────────────",
      "■♦■♦■",
      "*       Please RESET controller and press ANYKEY...       *\n",
  };
  for (std::string_view text : texts) {
    // None of the texts has a question mark of its own, so a '?' here can only be the replacement
    // for a character without a code. A text with one added to the list would fail.
    std::string codes = utf8_to_cp866(text);
    EXPECT_EQ(codes.find('?'), std::string::npos) << text;
    EXPECT_EQ(cp866_to_utf8(codes), text);
  }
}

// The small letters are not in one run: they stop at п, 0xAF, and go on with р at 0xE0, with
// shades and line drawing between them. Ё and ё stand apart from the alphabet, at 0xF0 and 0xF1.
TEST(Cp866, CharactersHaveTheirCodes) {
  struct Case {
    const char* utf8;
    std::uint8_t code;
  } cases[] = {{"А", 0x80}, {"Я", 0x9F}, {"а", 0xA0}, {"п", 0xAF},     {"р", 0xE0}, {"я", 0xEF},
               {"Ё", 0xF0}, {"ё", 0xF1}, {"─", 0xC4}, {"■", 0xFE},     {"♦", 0x04}, {"№", 0xFC},
               {"░", 0xB0}, {"█", 0xDB}, {"⌂", 0x7F}, {"\u00A0", 0xFF}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_cp866(c.utf8), std::string(1, static_cast<char>(c.code))) << c.utf8;
    EXPECT_EQ(cp866_glyph(c.code), c.utf8);
  }
}

TEST(Cp866, EveryCodeSurvivesTheWayThroughUtf8) {
  for (int code = 0; code < 256; ++code) {
    std::string one(1, static_cast<char>(code));
    // Code 0x04 travels as ♦, but 0x0A has to travel as a line feed: its picture ◙ converts to '?'
    // and would not come back.
    EXPECT_EQ(utf8_to_cp866(cp866_to_utf8(one)), one) << code;
  }
}

// The table against the C library's own conversion, where the host has it.
TEST(Cp866, UpperHalfMatchesTheHostConverter) {
  if (!varnix::testing::host_cp866_glyph(0x80)) GTEST_SKIP() << "no CP866 converter on this host";
  // Only the upper half is compared: below 0x80 the table has pictures such as ♦ for 0x04, where a
  // character set has control codes.
  for (int code = 0x80; code < 256; ++code) {
    const auto host = varnix::testing::host_cp866_glyph(static_cast<std::uint8_t>(code));
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(host && !host->empty()) << code;
    EXPECT_EQ(cp866_glyph(static_cast<std::uint8_t>(code)), *host) << code;
  }
}

TEST(Cp866, WhatHasNoCodeBecomesAQuestionMark) {
  // One mark for each character, not for each byte: these three take 3, 3 and 4 bytes.
  EXPECT_EQ(utf8_to_cp866("€日😀"), "???");
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(utf8_to_cp866("a\xff"
                          "b"),
            "a?b");                           // not UTF-8
  EXPECT_EQ(utf8_to_cp866("\xd0"), "?");      // cut short
  EXPECT_EQ(utf8_to_cp866("\xc0\xaf"), "?");  // overlong '/'
  // Text controls keep their meaning, so their pictures cannot be typed.
  EXPECT_EQ(utf8_to_cp866("•◙"), "??");
  EXPECT_EQ(utf8_to_cp866("\a\b\t\n\r"), "\a\b\t\n\r");
}

TEST(FormatPrint, IntegersTakeTheWidthsOfThe16BitProgram) {
  // Without l the low 16 bits count, and the conversion decides on the sign: -2 is fffe for %x,
  // and 40000 is 40000 - 65536 = -25536 for %d.
  EXPECT_EQ(format_print("%x", {-2}), "fffe");
  EXPECT_EQ(format_print("%02x", {5}), "05");
  EXPECT_EQ(format_print("%04X", {0xF400}), "F400");
  EXPECT_EQ(format_print("%04x", {0x1a}), "001a");
  EXPECT_EQ(format_print("%u", {-1}), "65535");
  EXPECT_EQ(format_print("%d", {40000}), "-25536");
  EXPECT_EQ(format_print("%d", {65536}), "0");
  EXPECT_EQ(format_print("%ld", {65536}), "65536");
  EXPECT_EQ(format_print("%ld", {-70000L}), "-70000");
  // With l the width is 32 bits, whatever the size of long on the host.
  EXPECT_EQ(format_print("%lu", {-1}), "4294967295");
  EXPECT_EQ(format_print("%lx %lX", {-2, 0xABCDEF}), "fffffffe ABCDEF");
  EXPECT_EQ(format_print("%02hX", {0x0A}), "0A");
  // h does not narrow to a byte, and the 2 is only a minimum width, so all four digits appear.
  EXPECT_EQ(format_print("%02hX", {-2}), "FFFE");
  // 0x18000 keeps its low 16 bits, 0x8000, which is -32768 when signed.
  EXPECT_EQ(format_print("%hd", {0x18000}), "-32768");
  EXPECT_EQ(format_print("[%5d|%-5d|%05d|%+d|% d|%#x]", {42, 42, 42, 5, 5, 255}),
            "[   42|42   |00042|+5| 5|0xff]");
}

TEST(FormatPrint, RealsTextsAndCharacters) {
  EXPECT_EQ(format_print("%.2f", {2.5}), "2.50");
  EXPECT_EQ(format_print("v%0.2f", {1.05f}), "v1.05");
  EXPECT_EQ(format_print("%s!", {"Файл"}), "Файл!");
  // Width and precision count characters, not UTF-8 bytes: the four letters get two blanks to fill
  // 6, and .2 keeps two whole letters.
  EXPECT_EQ(format_print("[%6s|%-6s|%.2s]", {"Файл", "Файл", "Файл"}), "[  Файл|Файл  |Фа]");
  // A number given to %c is a CP866 code and comes out as its glyph, even for a control code such
  // as 0x04.
  EXPECT_EQ(format_print("%c%c%c", {'A', 0xFE, 0x04}), "A■♦");
  EXPECT_EQ(format_print("100%%", {}), "100%");
  EXPECT_EQ(format_print("Записано: %u байт; время записи: %.2f sec.\n", {1234, 0.5}),
            "Записано: 1234 байт; время записи: 0.50 sec.\n");
  EXPECT_EQ(format_print("ERROR! Addr:%04X. (%d,%02x)\n", {0x0100, 5, -2}),
            "ERROR! Addr:0100. (5,fffe)\n");
}

TEST(FormatPrint, MissingOrMismatchedArgumentsPrintNothingForTheirConversion) {
  EXPECT_EQ(format_print("[%d|%s|%ld]", {}), "[||]");
  // A text is not read as a number, nor a number as a text or a text as a character; the
  // conversion vanishes and the text around it stays.
  EXPECT_EQ(format_print("[%d|%x]", {"text"}), "[|]");
  EXPECT_EQ(format_print("[%s|%c]", {7, "x"}), "[|]");
  EXPECT_EQ(format_print("[%d]", {1, 2, 3}), "[1]");
  EXPECT_EQ(format_print("50%", {1}), "50%");
  // An unknown conversion is printed as it stands and uses up no argument, so the 3 is still there
  // for %d.
  EXPECT_EQ(format_print("%y %d", {3}), "%y 3");
  // The field width is capped at 1024; the other 2 characters are the brackets.
  EXPECT_EQ(format_print("[%999999999d]", {1}).size(), 1024u + 2);
}

}  // namespace
}  // namespace varnix::platform
