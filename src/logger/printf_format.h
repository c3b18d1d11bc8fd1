// printf-style expansion of a format with arguments: %s a string, %d an
// integer, %v any value in its default text form. Arguments are checked
// against their conversions when the text is built, never trusted blindly.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace vrk::logger {

// fmt's printf knows every conversion but %v, a value in its default form.
// translateVerbs rewrites the n-th conversion's %v into defaultVerbs[n], the
// conversion that prints the n-th argument's type in its default form.
std::string translateVerbs(std::string_view format, std::string_view defaultVerbs);

template <class T>
constexpr char defaultVerb() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return 's';
  } else if constexpr (std::is_same_v<U, char>) {
    return 'c';
  } else if constexpr (std::is_integral_v<U>) {
    return 'd';
  } else if constexpr (std::is_floating_point_v<U>) {
    return 'g';
  } else if constexpr (std::is_pointer_v<U> && !std::is_convertible_v<U, const char*>) {
    return 'p';
  } else {
    return 's';
  }
}

template <class... Args>
std::string printfFormat(std::string_view format, const Args&... args) {
  static constexpr char verbs[] = {defaultVerb<Args>()...};
  const std::string translated = translateVerbs(format, std::string_view(verbs, sizeof...(Args)));
  try {
    return fmt::sprintf(translated, args...);
  } catch (const fmt::format_error& e) {
    // A format that does not match its arguments still logs what it can.
    return fmt::format("{}%!(BADFORMAT {})", format, e.what());
  }
}

}  // namespace vrk::logger
