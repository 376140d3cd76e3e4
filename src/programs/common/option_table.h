#pragma once
// A program's long options as one table: each row names an option, reads its
// value into the field it sets, and holds its lines of --help. A program
// reads its command line and makes its --help from its rows alone, so that
// what it takes and what it says it takes cannot drift apart.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

// The column where the help texts of the three programs begin an option's
// lines.
constexpr std::size_t help_column = 30;

// What varnix-gang does with one of varnix's host options.
enum class GangUse {
  PassOn,    // given to every board's varnix as it is
  Keep,      // the gang has an option of that name of its own, which stands for it
  PerBoard,  // the gang sets it for each board itself, so the user may not
  Refuse,    // a gang cannot pass it on: the row's refusal says why
};

// The option as given: its name (or the variable that stands for it) and
// its value, if it has one.
struct OptionValue {
  std::string_view name;
  std::optional<std::string_view> text;
};

template <class Fields>
struct OptionRow {
  std::string name;  // "--reset"
  // The value as the help names it ("HOW"); empty for a switch, which takes
  // none.
  std::string value;
  // Reads the value into the fields; false with the whole reason in `error`.
  // A row with a value is called only with a value that is not empty.
  std::function<bool(Fields&, const OptionValue&, std::string& error)> take;
  // The help's lines beside and under the name; a row without any is told
  // of by the row before it (--com2 by --com1).
  std::vector<std::string> help;
  // What the help's name column says when not "--name=VALUE".
  std::string label = {};
  // Text that follows the lines as it is (a list of its own).
  std::string after = {};
  GangUse gang = GangUse::PassOn;
  std::string refusal = {};  // why a gang refuses it (GangUse::Refuse)
  bool repeatable = false;   // given again, it adds to what it set (not a second word for it)
  bool passed_on = false;    // read, and handed on as well (a gang's --reset to every board)
};

template <class Fields>
using OptionRows = std::vector<OptionRow<Fields>>;

// "NAME: WHY", the words of every refused value.
inline bool refuse_option(std::string_view name, std::string_view why, std::string& error) {
  error = std::string(name) + ": " + std::string(why);
  return false;
}

// The row that `name` names, or null.
template <class Fields>
const OptionRow<Fields>* find_option(const OptionRows<Fields>& rows, std::string_view name) {
  for (const OptionRow<Fields>& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// "--name=value" cut at its first "=".
OptionValue split_option(std::string_view argument);

// Reads `given` with its row: a switch must come without a value and an
// option with one. false with the reason in `error`.
template <class Fields>
bool take_option(const OptionRow<Fields>& row, Fields& fields, const OptionValue& given,
                 std::string& error) {
  if (row.value.empty() && given.text) return refuse_option(given.name, "takes no value", error);
  if (!row.value.empty() && (!given.text || given.text->empty())) {
    return refuse_option(given.name, "needs a value (" + std::string(given.name) + "=...)", error);
  }
  return row.take(fields, given, error);
}

// Rows of `Inner` fields as rows of the `Outer` that holds them, each name
// with `prefix` put after its "--" ("--start" as "--sim-start").
template <class Outer, class Inner>
OptionRows<Outer> rows_within(const OptionRows<Inner>& rows, std::string_view prefix,
                              std::function<Inner&(Outer&)> field) {
  OptionRows<Outer> lifted;
  for (const OptionRow<Inner>& row : rows) {
    OptionRow<Outer> outer{
        "--" + std::string(prefix) + row.name.substr(2), row.value,
        [take = row.take, field](Outer& fields, const OptionValue& given, std::string& error) {
          return take(field(fields), given, error);
        },
        row.help};
    outer.label = row.label;
    outer.after = row.after;
    outer.gang = row.gang;
    outer.refusal = row.refusal;
    outer.repeatable = row.repeatable;
    outer.passed_on = row.passed_on;
    lifted.push_back(std::move(outer));
  }
  return lifted;
}

// One item of a help text: its name column, padded to `column`, or on a
// line of its own when it is wider, and its lines.
std::string help_item(const std::string& label, const std::vector<std::string>& lines,
                      std::size_t column);

// The help's part about the rows, in their order.
template <class Fields>
std::string options_help(const OptionRows<Fields>& rows, std::size_t column) {
  std::string text;
  for (const OptionRow<Fields>& row : rows) {
    if (row.help.empty() && row.after.empty() && row.label.empty()) continue;
    const std::string label =
        !row.label.empty() ? row.label : row.name + (row.value.empty() ? "" : "=" + row.value);
    text += help_item(label, row.help, column) + row.after;
  }
  return text;
}

}  // namespace varnix
