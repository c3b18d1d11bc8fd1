// Reading and writing the JSON form of API objects.
//
// Servers add fields with every release, send null for unset values and
// leave out empty ones, so a reader takes what it knows and ignores the rest.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vrk::k8s {

// Records are the API's structs: each is a JSON object, which the readers
// of their fields would otherwise take for an empty record when it is a
// string or a number.
template <class T>
inline constexpr bool isRecord = std::is_class_v<T>;
template <>
inline constexpr bool isRecord<std::string> = false;
template <>
inline constexpr bool isRecord<nlohmann::json> = false;
template <class K, class V, class C, class A>
inline constexpr bool isRecord<std::map<K, V, C, A>> = false;
template <class V, class A>
inline constexpr bool isRecord<std::vector<V, A>> = false;

template <class T>
inline constexpr bool isRecordList = false;
template <class V, class A>
inline constexpr bool isRecordList<std::vector<V, A>> = isRecord<V>;

inline void requireObject(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) {
    throw nlohmann::json::type_error::create(
        302, std::string(key) + ": expected an object, not " + value.type_name(), &value);
  }
}

// Sets out from value. A record, or an item of a list of them, must be an
// object (a null item is an empty record, as for the standard client). An
// integer is taken only when the number is whole and fits: the JSON reader
// would otherwise wrap 4294967298 to an exit code of 2 and turn a fraction
// or an overflowing number into any value at all.
template <class T>
void readValue(const nlohmann::json& value, std::string_view key, T& out) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    const bool fits = value.is_number_unsigned()
                          ? std::in_range<T>(value.get<std::uint64_t>())
                          : value.is_number_integer() && std::in_range<T>(value.get<std::int64_t>());
    if (value.is_number() && !fits) {
      throw nlohmann::json::out_of_range::create(
          406, std::string(key) + ": " + value.dump() + " is not a whole number within range", &value);
    }
  }
  if constexpr (isRecord<T>) requireObject(value, key);
  if constexpr (isRecordList<T>) {
    if (value.is_array()) {
      for (const auto& item : value) {
        if (!item.is_null()) requireObject(item, key);
      }
    }
  }
  value.get_to(out);
}

// Sets out from j[key] when the key is present and not null.
template <class T>
void readField(const nlohmann::json& j, std::string_view key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) readValue(*it, key, out);
}

template <class T>
void readField(const nlohmann::json& j, std::string_view key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out.emplace();
  readValue(*it, key, *out);
}

// Writes value under key unless it is empty, as the API's omitempty fields.
template <class T>
void writeUnlessEmpty(nlohmann::json& j, const char* key, const T& value) {
  if (!value.empty()) j[key] = value;
}

template <class T>
void writeIfSet(nlohmann::json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// Parses body as what, without letting a malformed answer escape as an
// exception.
template <class T>
Result<T> decodeJson(std::string_view body, std::string_view what) {
  try {
    auto j = nlohmann::json::parse(body);
    if (!j.is_object())
      return fail("cannot decode the server's answer as " + std::string(what) + ": not an object");
    return j.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return fail("cannot decode the server's answer as " + std::string(what) + ": " + e.what());
  }
}

// The "items" of a list answer, in the server's order.
template <class T>
Result<std::vector<T>> decodeItems(std::string_view body, std::string_view what) {
  try {
    auto j = nlohmann::json::parse(body);
    if (!j.is_object()) return fail("cannot decode the server's answer as a list of " + std::string(what));
    std::vector<T> items;
    readField(j, "items", items);
    return items;
  } catch (const nlohmann::json::exception& e) {
    return fail("cannot decode the server's answer as a list of " + std::string(what) + ": " + e.what());
  }
}

}  // namespace vrk::k8s
