/*
 * Parses label and field selectors into lists of requirements and tests objects against them. Both
 * kinds go through parseTerms and parseTerm, which split the text at commas and recognise the
 * operators, and both match through holds, which decides one requirement from a pointer to the
 * value, null when there is none. All requirements must hold, so a selector without any matches
 * everything. The two differ in what they accept and in how they treat an absent value.
 */
#include "kubesim/selectors.h"

#include <algorithm>

namespace kubesim {

using nlohmann::json;

namespace {

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// The loop runs while start <= size so that a trailing comma yields a last, empty term: "a," gives
// "a" and "", which parseTerms then refuses. Even empty text gives one empty term.
std::vector<std::string> splitTerms(const std::string& text) {
  std::vector<std::string> terms;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    terms.push_back(trim(std::string_view(text).substr(start, comma - start)));
    start = comma + 1;
  }
  return terms;
}

// Parses one term; allowExistence admits the label-only forms `a` and `!a`.
std::expected<Requirement, std::string> parseTerm(const std::string& term, bool allowExistence) {
  Requirement requirement;
  // The order of the searches matters. Looking for "=" first would split "a!=b" into key "a!" and
  // value "b", and "a==b" into "a" and "=b".
  size_t at = term.find("!=");
  size_t width = 2;
  requirement.op = Requirement::Op::notEquals;
  if (at == std::string::npos) {
    at = term.find("==");
    requirement.op = Requirement::Op::equals;
  }
  if (at == std::string::npos) {
    at = term.find('=');
    // The operator is already set to equals by the failed search for "=="; only its width differs.
    width = 1;
  }
  if (at == std::string::npos) {
    bool negated = !term.empty() && term[0] == '!';
    requirement.key = trim(negated ? term.substr(1) : term);
    requirement.op = negated ? Requirement::Op::notExists : Requirement::Op::exists;
    // Set-based forms are refused here: "a in (b,c)" was split at its comma, and the piece "a in
    // (b" holds a space and a parenthesis.
    if (!allowExistence || requirement.key.empty() ||
        requirement.key.find_first_of(" ()") != std::string::npos)
      return std::unexpected("unable to parse requirement: found '" + term + "', expected: '=', '!=', '=='");
    return requirement;
  }
  requirement.key = trim(term.substr(0, at));
  requirement.value = trim(term.substr(at + width));
  if (requirement.key.empty())
    return std::unexpected("unable to parse requirement: found '" + term + "', expected: identifier");
  // "a=b=c" would leave the value "b=c", so it is refused. An empty value is allowed: "a=" asks
  // for a label a that is set to the empty string.
  if (requirement.value.find_first_of("=!") != std::string::npos)
    return std::unexpected("unable to parse requirement: found '" + term + "', expected: ','");
  return requirement;
}

std::expected<std::vector<Requirement>, std::string> parseTerms(const std::string& text,
                                                                bool allowExistence) {
  std::vector<Requirement> requirements;
  // Blank text is a valid selector with no requirements, whereas an empty term between commas, as
  // in "a=1,,b=2", is an error.
  if (trim(text).empty()) return requirements;
  for (const std::string& term : splitTerms(text)) {
    if (term.empty()) return std::unexpected("unable to parse requirement: found '', expected: identifier");
    auto requirement = parseTerm(term, allowExistence);
    if (!requirement) return std::unexpected(requirement.error());
    requirements.push_back(*requirement);
  }
  return requirements;
}

bool holds(const Requirement& requirement, const std::string* value) {
  switch (requirement.op) {
    case Requirement::Op::equals:
      return value && *value == requirement.value;
    case Requirement::Op::notEquals:
      // An absent label satisfies "!=", as in Kubernetes: "env!=prod" also selects objects that
      // have no env label.
      return !value || *value != requirement.value;
    case Requirement::Op::exists:
      return value != nullptr;
    case Requirement::Op::notExists:
      return value == nullptr;
  }
  return false;
}

}  // namespace

std::expected<LabelSelector, std::string> LabelSelector::parse(const std::string& text) {
  auto requirements = parseTerms(text, true);
  if (!requirements) return std::unexpected(requirements.error());
  LabelSelector selector;
  selector.requirements_ = std::move(*requirements);
  return selector;
}

// Values that are not strings are left out, and anything but an object gives a selector without
// requirements.
LabelSelector LabelSelector::fromMatchLabels(const json& matchLabels) {
  LabelSelector selector;
  if (!matchLabels.is_object()) return selector;
  for (const auto& [key, value] : matchLabels.items()) {
    if (value.is_string())
      selector.requirements_.push_back({key, Requirement::Op::equals, value.get<std::string>()});
  }
  return selector;
}

bool LabelSelector::matches(const json& labels) const {
  return std::ranges::all_of(requirements_, [&](const Requirement& requirement) {
    const std::string* value = nullptr;
    if (labels.is_object()) {
      auto found = labels.find(requirement.key);
      // Points into labels without copying; a label whose value is not a string counts as absent.
      if (found != labels.end() && found->is_string()) value = found->get_ptr<const std::string*>();
    }
    return holds(requirement, value);
  });
}

// Writes the normal form, with a single "=" and no spaces: "a == 1, !b" becomes "a=1,!b".
std::string LabelSelector::text() const {
  std::string text;
  for (const Requirement& requirement : requirements_) {
    if (!text.empty()) text += ",";
    switch (requirement.op) {
      case Requirement::Op::equals:
        text += requirement.key + "=" + requirement.value;
        break;
      case Requirement::Op::notEquals:
        text += requirement.key + "!=" + requirement.value;
        break;
      case Requirement::Op::exists:
        text += requirement.key;
        break;
      case Requirement::Op::notExists:
        text += "!" + requirement.key;
        break;
    }
  }
  return text;
}

// Every term needs an operator here, because the existence forms are switched off, and only three
// fields are accepted. matches() relies on that short list when it turns a key into a path.
std::expected<FieldSelector, std::string> FieldSelector::parse(const std::string& text) {
  auto requirements = parseTerms(text, false);
  if (!requirements) return std::unexpected(requirements.error());
  for (const Requirement& requirement : *requirements) {
    if (requirement.key != "metadata.name" && requirement.key != "metadata.namespace" &&
        requirement.key != "status.phase")
      return std::unexpected("field label not supported: " + requirement.key);
  }
  FieldSelector selector;
  selector.requirements_ = std::move(*requirements);
  return selector;
}

bool FieldSelector::matches(const json& object) const {
  return std::ranges::all_of(requirements_, [&](const Requirement& requirement) {
    // Built in one string: g++ 12 at -O3 sees an overlapping memcpy in `"/" + string&&` (-Wrestrict).
    std::string path = "/" + requirement.key;
    // "status.phase" becomes "/status/phase". The accepted keys hold no "/" or "~", so nothing
    // needs escaping for a JSON pointer.
    std::ranges::replace(path, '.', '/');
    json::json_pointer pointer(path);
    const std::string* value = nullptr;
    if (object.contains(pointer) && object.at(pointer).is_string())
      value = object.at(pointer).get_ptr<const std::string*>();
    // An unset field compares as the empty string, as the API server's field sets do.
    static const std::string empty;
    // The value is never null here, so "status.phase!=Running" holds for an object without a
    // phase, and "metadata.namespace=" selects objects without a namespace.
    return holds(requirement, value ? value : &empty);
  });
}

}  // namespace kubesim
