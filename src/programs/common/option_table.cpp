#include "programs/common/option_table.h"

namespace varnix {

namespace {

constexpr std::string_view indent = "  ";

}  // namespace

OptionValue split_option(std::string_view argument) {
  const auto equals = argument.find('=');
  if (equals == std::string_view::npos) return {argument, std::nullopt};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

std::string help_item(const std::string& label, const std::vector<std::string>& lines,
                      std::size_t column) {
  std::string text = std::string(indent) + label;
  // At least one blank between the name and its first line.
  const bool beside = text.size() < column && !lines.empty();
  if (!beside) text += '\n';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += std::string(column - (i == 0 && beside ? text.size() : 0), ' ');
    text += lines[i] + '\n';
  }
  return text;
}

}  // namespace varnix
