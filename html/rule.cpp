#include "html/internal.h"

namespace lumetra::html {

struct Rule::Compiled {};

std::optional<Rule> Rule::parse(std::string_view, std::string* why) {
  if (why) *why = "rules are not read yet";
  return std::nullopt;
}
Rule::Rule() = default;
Rule::~Rule() = default;
Rule::Rule(const Rule&) = default;
Rule& Rule::operator=(const Rule&) = default;
Rule::Rule(Rule&&) noexcept = default;
Rule& Rule::operator=(Rule&&) noexcept = default;
bool Rule::empty() const {
  return true;
}
std::vector<Node> Rule::elements(const Node&) const {
  return {};
}
std::vector<std::string> Rule::strings(const Node&) const {
  return {};
}
std::string Rule::text(const Node&) const {
  return {};
}

}  // namespace lumetra::html
