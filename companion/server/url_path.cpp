/*
 * Turns a raw request target into a decoded path and an untouched query, resolves dot segments,
 * and escapes paths again. Cleaning has to come after decoding, because an escaped dot or slash
 * counts as a segment character only once decoded. The functions share no state.
 */
#include "companion/server/url_path.h"

namespace nuvra::server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent sign is not in the list, so EscapePath turns it into "%25"; text that is already
// escaped would be escaped twice.
bool StaysInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Setting bit 0x20 lowers ASCII letters in the text only, so the prefix must be given in lower
    // case.
    if ((text[i] | 0x20) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "/%4" the sign is at 1, and 1 + 2 reaches the size
    // 3, so it is malformed.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<Target> SplitTarget(std::string_view target) {
  std::string absolutePath;
  if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://")) {
    const std::size_t pathStart = target.find_first_of("/?", target.find("//") + 2);
    if (pathStart == std::string_view::npos || target[pathStart] == '?') absolutePath = "/";
    if (pathStart != std::string_view::npos) absolutePath += target.substr(pathStart);
    target = absolutePath;
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  // The query is split off before decoding, so an escaped "%3F" stays part of the path.
  const std::size_t question = target.find('?');
  std::optional<std::string> path = PercentDecode(target.substr(0, question));
  if (!path) return std::nullopt;
  Target out{std::move(*path), ""};
  if (question != std::string_view::npos) out.query = target.substr(question + 1);
  return out;
}

std::string CleanPath(std::string_view path) {
  // Built in place: every request's path passes through here, and the
  // cleaned path is never longer than the path and a leading slash.
  std::string out;
  out.reserve(path.size() + 2);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // What has been built is empty or starts with a slash, so rfind finds one: "/panel/js" is
      // cut at 6 to "/panel". At the root there is nothing to cut.
      out.resize(out.empty() ? 0 : out.rfind('/'));
    } else if (!segment.empty() && segment != ".") {
      out += '/';
      out += segment;
    }
    start = end + 1;
  }
  if (out.empty()) out = "/";
  return out;
}

std::string CleanRequestPath(std::string_view path) {
  std::string cleaned = CleanPath(path);
  if (!path.empty() && path.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Unsigned, so that bytes above 127 index the digit table correctly: 0xC3 gives 12 and 3,
    // written "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (StaysInPath(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace nuvra::server
