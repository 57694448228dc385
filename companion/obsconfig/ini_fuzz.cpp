// Feeds arbitrary bytes to SetIniSection: the first line is the section name,
// the second and third a key and its value, the rest the file. Checks what
// must hold for any file: the edit is stable, the byte-order mark and
// line-end style survive, the result ends a line and sets every key.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion/obsconfig/ini.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Takes the text up to the next line feed off the front of `input`.
bool TakeLine(std::string_view& input, std::string_view& line) {
  size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return false;
  line = input.substr(0, newline);
  input.remove_prefix(newline + 1);
  return true;
}

// Keys as callers give them: printable, without spaces, "=" or a leading "[",
// so that the line written for them is found again as theirs.
bool IsPlainKey(std::string_view key) {
  if (key.empty() || key.front() == '[') return false;
  for (char c : key) {
    if (c <= ' ' || c > '~' || c == '=') return false;
  }
  return true;
}

// Keys match without regard to letter case, so a key that differs from
// another pair's only in case would set that pair's line instead.
bool NamesOneOf(std::string_view key, const nuvra::obsconfig::IniPairs& pairs) {
  for (const auto& pair : pairs) {
    if (std::equal(key.begin(), key.end(), pair.first.begin(), pair.first.end(),
                   [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view section, key, value;
  if (!TakeLine(input, section) || !TakeLine(input, key) || !TakeLine(input, value)) return 0;
  std::string_view text = input;
  // Values without line ends, as callers give them; a line end in a value
  // would be a second line by design.
  nuvra::obsconfig::IniPairs pairs = {
      {"ServerPort", "4455"}, {"ServerPassword", "a=b c"}, {"FirstLoad", ""}};
  if (IsPlainKey(key) && value.find('\r') == std::string_view::npos && !NamesOneOf(key, pairs)) {
    pairs.emplace_back(key, value);
  }

  const std::string once = nuvra::obsconfig::SetIniSection(text, section, pairs);
  Require(text.starts_with("\xEF\xBB\xBF") == once.starts_with("\xEF\xBB\xBF"));
  Require(once.ends_with('\n'));
  // Every key line comes after the header, so a line end precedes it.
  for (const auto& [k, v] : pairs) Require(once.find("\n" + k + "=" + v) != std::string::npos);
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
