#include "companion/obsconfig/ini.h"

#include <algorithm>
#include <cctype>

namespace nuvra::obsconfig {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Unicode's white space in UTF-8. Each is a whole character, and none can be
// the tail of another character, so matching bytes at either end of a text is
// the same as decoding it.
constexpr std::string_view kSpaces[] = {
    " ",
    "\t",
    "\n",
    "\v",
    "\f",
    "\r",
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view TrimSpace(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::string_view space : kSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::string_view space : kSpaces) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

bool IsBlank(std::string_view line) { return TrimSpace(line).empty(); }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

bool IsSectionHeader(std::string_view line) {
  std::string_view trimmed = TrimSpace(line);
  return trimmed.starts_with('[') && trimmed.ends_with(']');
}

// The text's lines without their line ends; a CR that is not part of a CRLF
// stays inside its line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else {
      line.push_back(text[i]);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// OBS reads its keys without regard to letter case and takes the first line
// that names one, so "serverpassword=" is the line OBS uses for ServerPassword.
bool SetsKey(std::string_view line, std::string_view key) {
  size_t equals = line.find('=');
  return equals != std::string_view::npos &&
         EqualIgnoringCase(TrimSpace(line.substr(0, equals)), key);
}

void SetKey(std::vector<std::string>& body, const std::string& key, const std::string& value) {
  std::string line = key + "=" + value;
  auto existing =
      std::find_if(body.begin(), body.end(), [&](const std::string& l) { return SetsKey(l, key); });
  if (existing != body.end()) {
    *existing = std::move(line);
    return;
  }
  // New keys go before the blank lines that separate the section from the next.
  auto lastFilled =
      std::find_if(body.rbegin(), body.rend(), [](const std::string& l) { return !IsBlank(l); });
  body.insert(lastFilled.base(), std::move(line));
}

}  // namespace

std::string SetIniSection(std::string_view text, std::string_view section, const IniPairs& pairs) {
  const bool hasByteOrderMark = text.starts_with(kByteOrderMark);
  if (hasByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  const std::string_view lineEnd =
      text.find("\r\n") != std::string_view::npos ? std::string_view("\r\n") : "\n";
  std::vector<std::string> lines = SplitLines(text);
  const std::string header = "[" + std::string(section) + "]";

  auto headerLine = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return EqualIgnoringCase(TrimSpace(line), header);
  });
  if (headerLine == lines.end()) {
    if (!lines.empty() && !IsBlank(lines.back())) lines.emplace_back();
    lines.push_back(header);
    for (const auto& [key, value] : pairs) lines.push_back(key + "=" + value);
  } else {
    auto bodyStart = headerLine + 1;
    auto bodyEnd = std::find_if(bodyStart, lines.end(), IsSectionHeader);
    std::vector<std::string> body(std::make_move_iterator(bodyStart),
                                  std::make_move_iterator(bodyEnd));
    for (const auto& [key, value] : pairs) SetKey(body, key, value);
    std::vector<std::string> rest(std::make_move_iterator(bodyEnd),
                                  std::make_move_iterator(lines.end()));
    lines.erase(bodyStart, lines.end());
    lines.insert(lines.end(), std::make_move_iterator(body.begin()),
                 std::make_move_iterator(body.end()));
    lines.insert(lines.end(), std::make_move_iterator(rest.begin()),
                 std::make_move_iterator(rest.end()));
  }

  std::string result(hasByteOrderMark ? kByteOrderMark : "");
  for (const std::string& line : lines) {
    result += line;
    result += lineEnd;
  }
  return result;
}

std::optional<std::string> GetIniValue(std::string_view text, std::string_view section,
                                       std::string_view key) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::vector<std::string> lines = SplitLines(text);
  const std::string header = "[" + std::string(section) + "]";
  auto headerLine = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return EqualIgnoringCase(TrimSpace(line), header);
  });
  if (headerLine == lines.end()) return std::nullopt;
  for (auto line = headerLine + 1; line != lines.end() && !IsSectionHeader(*line); ++line) {
    if (SetsKey(*line, key)) return line->substr(line->find('=') + 1);
  }
  return std::nullopt;
}

}  // namespace nuvra::obsconfig
