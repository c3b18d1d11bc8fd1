/*
 * Looks up the system's description of an errno value and lowers its first letter; undescribed
 * values give "unknown error".
 */
#include "util/errno_text.h"

#include <cctype>
#include <cstring>

namespace vrk {

std::string errnoText(int errnoValue) {
  const char* description = strerrordesc_np(errnoValue);
  std::string text = description ? description : "unknown error";
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace vrk
