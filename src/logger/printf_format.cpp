/*
 * Rewrites each %v into the verb matching its argument's type and copies other text through, so
 * that fmt's printf can do the formatting. With defaultVerbs "sd", "%s=%5v" becomes "%s=%5d".
 */
#include "logger/printf_format.h"

namespace vrk::logger {

std::string translateVerbs(std::string_view format, std::string_view defaultVerbs) {
  std::string out;
  out.reserve(format.size());
  std::size_t argument = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    out += format[i];
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    // Copy flags, width and precision, then map the verb.
    std::size_t j = i + 1;
    while (j < format.size() &&
           std::string_view("-+ #0123456789.*").find(format[j]) != std::string_view::npos) {
      out += format[j++];
    }
    if (j < format.size()) {
      const bool isDefault = format[j] == 'v' && argument < defaultVerbs.size();
      out += isDefault ? defaultVerbs[argument] : format[j];
      // "%%" prints a percent sign and takes no argument, so it must not shift the later verbs.
      if (format[j] != '%') ++argument;
    }
    i = j;
  }
  return out;
}

}  // namespace vrk::logger
