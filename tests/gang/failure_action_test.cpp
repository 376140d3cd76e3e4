// What the operator is told to do about a failed board, by the kind of its failure.

#include <gtest/gtest.h>

#include "programs/varnix-gang/failure_action.h"

namespace gang {
namespace {

TEST(FailureAction, EachKindHasItsAction) {
  EXPECT_EQ(failure_action("no-answer"), "проверьте установку платы и кабель, затем повторите");
  EXPECT_EQ(failure_action("verify-mismatch"), "плата неисправна: на брак");
  EXPECT_EQ(failure_action("erase-failed"), "плата неисправна: на брак");
  EXPECT_EQ(failure_action("host"), "порт недоступен: проверьте адаптер");
  for (const char* kind : {"upload-refused", "write-refused", "lost-line", "operator-stop",
                           "signal", "output", "input", "option", "", "kind-of-tomorrow"})
    EXPECT_FALSE(failure_action(kind).empty()) << kind;
}

TEST(FailureAction, AnEndThatNamesNoKindIsReadFromItsCodeAndMessage) {
  struct Case {
    int exit_code;
    const char* message;
    const char* kind;
  };
  for (const Case& c :
       {Case{1, "Поиск bootstrap loader ... неудачно", "no-answer"},
        Case{1, "ОШИБКА проверки! Addr:8000 записано C3 считано C7 (Неудачная запись!)",
             "verify-mismatch"},
        Case{2, "cannot open /dev/ttyUSB0: Permission denied", "host"},
        Case{137, "varnix прерван сигналом 9", "signal"}, Case{1, "Неудачная запись!", ""}})
    EXPECT_EQ(guessed_failure_kind(c.exit_code, c.message), c.kind) << c.message;
  EXPECT_EQ(record_failure_kind(R"({"failure":{"kind":"erase-failed","phase":"erase"}})"),
            "erase-failed");
  EXPECT_FALSE(record_failure_kind(R"({"outcome":"failure"})"));
  EXPECT_FALSE(record_failure_kind("not json"));
}

}  // namespace
}  // namespace gang
