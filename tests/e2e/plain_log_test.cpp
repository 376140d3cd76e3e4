// What varnix writes into a pipe or a file, as a production line's log keeps
// it: compared whole.

#include "tests/support/e2e_fixture.h"

namespace varnix::e2e {
namespace {

// Runs varnix with its output captured and compares the whole text at once, so a changed space,
// word or line break in the console output fails here. One test takes the help text, the other a
// complete write of FIRM.HEX to the simulated board.
class PlainLog : public E2eTest {};

TEST_F(PlainLog, UsageTextIsTheSeventeenLinesAsPrinted) {
  const RunResult r = run({"-h"});
  // Help ends with 1, not 0, so a script cannot tell it from a failed write by the code alone.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "Загрузчик bootstrap KVX v1.05 (rev A)\n"
            "Командная строка: VARNIX FILENAME.hex OPTIONS\n"
            "OPTIONS:\n"
            "  [file]<,addr> загрузка доп. файла с адреса addr(hex) (8000h по умолч.)\n"
            "\t\tнапр: +tbl.d16,8000 - загрузка файла tbl.d16 с адреса 8000h\n"
            " -p[1..4|a]<,I> выбор порта RS232 (по умолчанию - COM2), I - IRQ порта \n"
            " -r[baud] - baud rate для RS232 (по умолчанию 57600)\n"
            " -l[0|1] установить однопроводный(1-по умолч.) или двупродный(0) режим RS232\n"
            " -s[file]<,offs> выбор файла загрузки, offs(hex) - смещение кода в файле\n"
            "   (по умолч. qorvinp.bin,0000h)\n"
            " -o[addr] адрес запуска программы загрузки (по умолч. F400h)\n"
            " -y[delay] задержка между посылками блоков (по умолч. 6 ms, для DOS нужно 10)\n"
            " -d создание дампа памяти после загрузки (FILENAME.DMP)\n"
            " -a полное стирание FLASH (по умолч. стирание по секторам)\n"
            " -q отключение звукового сигнала\n"
            " -w загрузка без bootstrap\n"
            " -t чтение памяти в файл\n"
            " -h вывод справки\n");
}

TEST_F(PlainLog, WriteReadsLineByLineAsTheRunWent) {
  const RunResult r = run_sim({"FIRM.HEX", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The square is several bytes in UTF-8, so std::string(n, c), which repeats a single char,
  // cannot build the bar.
  auto squares = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "■";
    return s;
  };
  // The bar has 64 cells. An erase message breaks its line, so the log keeps the bar as it stood
  // then: all dashes first, later 50 squares, the ♦ and 13 dashes, again 64. The finished bar has
  // 65 squares and no bracket, the last square standing in the bracket's place. The 1.53 sec. is
  // compared too, which needs a clock that gives the same figure on every run.
  EXPECT_EQ(r.out,
            "\n"
            "  Загрузчик bootstrap KVX v1.05 (B)\n"
            "───────────────────────────────────────────────────────────\n"
            "\n"
            "Установка COM2 (57600) ... завершена (1)\n"
            "Подготовка файла FIRM.HEX ... закончена (2529)\n"
            "***********************************************************\n"
            "*       Please RESET controller and press ANYKEY...       *\n"
            "***********************************************************\n"
            "Поиск bootstrap loader ... завершен\n"
            "Загрузка программы qorvinp.bin (+0000h) ... закончена (300 б.)\n"
            "Старт программы загрузки (f400h)...\n"
            "\n"
            "Запись ... [" +
                std::string(64, '-') +
                "]\n"
                "            Стирание сектора 2 ...\n"
                "Запись ... [" +
                squares(50) + "♦" + std::string(13, '-') +
                "]\n"
                "            Стирание сектора 3 ...\n"
                "Запись ... [" +
                squares(65) +
                "\n"
                "Записано: 2529 байт; время записи: 1.53 sec.\n");
}

}  // namespace
}  // namespace varnix::e2e
