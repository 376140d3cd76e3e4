#pragma once
// What the operator does about a failed board, said in Russian from the kind
// of its failure (no-answer, verify-mismatch, host, ...).

#include <optional>
#include <string>
#include <string_view>

namespace gang {

// The action for a failure's kind; one for any kind not known here.
std::string_view failure_action(std::string_view kind);

// The kind that a run's end shows when the run itself named none (a varnix
// of an earlier version, a run that died): from its exit code and its
// failure as printed; empty when they do not tell.
std::string guessed_failure_kind(int exit_code, const std::string& message);

// The kind that a run's record names ("failure": {"kind": ...}), if any.
std::optional<std::string> record_failure_kind(const std::string& record_line);

}  // namespace gang
