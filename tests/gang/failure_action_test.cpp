// What the operator is told to do about a failed board, by the kind of its failure.

#include <gtest/gtest.h>

#include "programs/varnix-gang/failure_action.h"

namespace gang {
namespace {

using varnix::FailureKind;

TEST(FailureAction, EachKindHasItsAction) {
  EXPECT_EQ(failure_action(FailureKind::NoAnswer),
            "проверьте установку платы и кабель, затем повторите");
  EXPECT_EQ(failure_action(FailureKind::VerifyMismatch), "плата неисправна: на брак");
  EXPECT_EQ(failure_action(FailureKind::EraseFailed), "плата неисправна: на брак");
  EXPECT_EQ(failure_action(FailureKind::Host), "порт недоступен: проверьте адаптер");
  // For these kinds only the presence of some advice is fixed, so their wording can change without
  // touching this test.
  for (std::string_view name : {"upload-refused", "write-refused", "lost-line", "operator-stop",
                                "signal", "output", "input", "option"}) {
    const auto kind = varnix::failure_kind_named(name);
    // Stops here on an unknown name, because an empty kind has advice of its own and would slip
    // through the next check.
    ASSERT_TRUE(kind) << name;
    EXPECT_FALSE(failure_action(kind).empty()) << name;
  }
  EXPECT_EQ(failure_action(std::nullopt), "повторите; при повторной ошибке: на брак");
}

TEST(FailureAction, AnEndThatNamesNoKindIsReadFromItsCodeAndMessage) {
  struct Case {
    int exit_code;
    const char* message;
    std::optional<FailureKind> kind;
  };
  // Exit code 1 alone decides nothing: with it the message leads to NoAnswer, VerifyMismatch or no
  // kind at all. Code 137 is 128 + 9, the usual form for a process ended by signal 9.
  for (const Case& c :
       {Case{1, "Поиск bootstrap loader ... неудачно", FailureKind::NoAnswer},
        Case{1, "ОШИБКА проверки! Addr:8000 записано C3 считано C7", FailureKind::VerifyMismatch},
        Case{2, "cannot open /dev/ttyUSB0: Permission denied", FailureKind::Host},
        Case{137, "varnix прерван сигналом 9", FailureKind::Signal},
        Case{1, "Неудачная запись!", std::nullopt}})
    EXPECT_EQ(guessed_failure_kind(c.exit_code, c.message), c.kind) << c.message;
  // The kind is taken from the nested failure object; the phase beside it does not change the
  // result.
  EXPECT_EQ(record_failure_kind(R"({"failure":{"kind":"erase-failed","phase":"erase"}})"),
            FailureKind::EraseFailed);
  // A null failure, a kind name that is not known and text that is not JSON all give an empty
  // optional, not an exception.
  for (const char* line : {R"({"failure":null})", R"({"failure":{"kind":"tomorrow"}})", "not json"})
    EXPECT_FALSE(record_failure_kind(line)) << line;
}

}  // namespace
}  // namespace gang
