// The one rule for JSON that a page may read: "<", ">" and "&" written as
// \u003c, \u003e and \u0026, so the text can never be taken for markup, and
// U+2028 and U+2029 as \u2028 and \u2029, which end a line in older
// JavaScript.
//
//   EscapeMarkupInJSON(R"({"a":"<b>"})") == R"({"a":"\u003cb\u003e"})"
#pragma once

#include <string>
#include <string_view>

namespace nuvra {

// `json` must be JSON text: these characters never occur outside its
// strings, so replacing them everywhere escapes exactly the ones inside texts.
std::string EscapeMarkupInJSON(std::string_view json);

}  // namespace nuvra
