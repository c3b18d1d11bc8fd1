/*
 * Serialises a JSON value and turns the exception thrown on invalid UTF-8 into an error result.
 * Only after dump has failed does encode walk the value with firstBadText to find the string at
 * fault, so a valid body costs no search.
 */
#include "util/json_body.h"

#include <optional>

#include "util/quote.h"

namespace vrk {
namespace {

// Dumps the string alone, so that it is judged by the same serialiser that refused the whole
// value.
bool encodes(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

struct BadText {
  std::string where;  // a key path: metadata.labels.app, spec.containers[0].name
  std::string text;
};

std::string member(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

template <class Json>
std::optional<BadText> firstBadText(const Json& value, const std::string& where) {
  if (value.is_string()) {
    const auto& text = value.template get_ref<const std::string&>();
    if (!encodes(text)) return BadText{where.empty() ? "the top level" : where, text};
  } else if (value.is_object()) {
    for (const auto& [key, field] : value.items()) {
      // A bad key appears in the path as the placeholder "<key>", since its raw bytes would make
      // the path invalid UTF-8 too; the key itself travels in text and is quoted later.
      if (!encodes(key)) return BadText{member(where, "<key>"), key};
      if (auto bad = firstBadText(field, member(where, key))) return bad;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto bad = firstBadText(value[i], where + "[" + std::to_string(i) + "]")) return bad;
    }
  }
  return std::nullopt;
}

template <class Json>
Result<std::string> encode(const Json& value, std::string_view what) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    if (auto bad = firstBadText(value, "")) {
      return fail(std::string(what) + " holds invalid UTF-8 at " + bad->where + ": " + quote(bad->text));
    }
    // Reached when no single key or string fails by itself, so the library's own message is all
    // there is.
    return fail("cannot encode " + std::string(what) + ": " + error.what());
  }
}

}  // namespace

Result<std::string> jsonBody(const nlohmann::json& value, std::string_view what) {
  return encode(value, what);
}

Result<std::string> jsonBody(const nlohmann::ordered_json& value, std::string_view what) {
  return encode(value, what);
}

}  // namespace vrk
