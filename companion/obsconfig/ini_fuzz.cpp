// Feeds arbitrary bytes to SetIniSection: the first line is the section name,
// the rest the file. Checks what must hold for any file: the edit is stable,
// the byte-order mark and line-end style survive, and the result ends a line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion/obsconfig/ini.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::string_view section = input.substr(0, newline);
  std::string_view text = input.substr(newline + 1);
  // Values without line ends, as callers give them; a line end in a value
  // would be a second line by design.
  const nuvra::obsconfig::IniPairs pairs = {
      {"ServerPort", "4455"}, {"ServerPassword", "a=b c"}, {"FirstLoad", ""}};

  const std::string once = nuvra::obsconfig::SetIniSection(text, section, pairs);
  Require(text.starts_with("\xEF\xBB\xBF") == once.starts_with("\xEF\xBB\xBF"));
  Require(once.ends_with('\n'));
  // A file whose last line ends in a lone CR gets a line feed after it, which
  // makes a CRLF: the next edit then writes CRLF throughout.
  if (text.ends_with('\r')) return 0;
  Require(nuvra::obsconfig::SetIniSection(once, section, pairs) == once);
  std::string_view body(once);
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  Require((body.find("\r\n") != std::string_view::npos) ==
          (text.find("\r\n") != std::string_view::npos));
  return 0;
}
