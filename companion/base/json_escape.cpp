/*
 * Copies JSON text byte by byte, swapping markup characters and two line separators for escapes
 * that a JSON parser reads back as the same characters.
 */
#include "companion/base/json_escape.h"

namespace nuvra {

std::string EscapeMarkupInJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Each separator is three UTF-8 bytes, and the loop's own step skips the third.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace nuvra
