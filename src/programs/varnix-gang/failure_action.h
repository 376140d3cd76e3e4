#pragma once
// What the operator does about a failed board, said in Russian from the kind
// of its failure.

#include <optional>
#include <string>
#include <string_view>

#include "programs/common/vocabulary.h"

namespace gang {

// The action for a failure's kind; one for a kind not known.
std::string_view failure_action(std::optional<varnix::FailureKind> kind);

// The kind that a run's end shows when the run itself named none (a varnix
// of an earlier version, a run that died): from its exit code and its
// failure as printed; none when they do not tell.
std::optional<varnix::FailureKind> guessed_failure_kind(int exit_code, const std::string& message);

// Why a socket was taken out: "гнездо A3 отключено: 3 отказа подряд".
std::string socket_taken_out_words(const std::string& label, int failures_in_a_row);

// The kind that a run's record names ("failure": {"kind": ...}), if any.
std::optional<varnix::FailureKind> record_failure_kind(const std::string& record_line);

}  // namespace gang
