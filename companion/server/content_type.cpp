/*
 * Names a content type in two independent ways. TypeByExtension looks up the text from a file
 * name's last dot in a fixed table. DetectContentType tests the leading bytes against signatures,
 * then HTML tags and an XML declaration, and last decides between text and binary; the first match
 * wins, so the order of these stages is part of the result. Non-empty results are views of string
 * literals, valid for the program's whole life.
 */
#include "companion/server/content_type.h"

#include <algorithm>

namespace nuvra::server {
namespace {

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

constexpr ExtensionType kExtensions[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".ogg", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

struct Signature {
  std::string_view prefix;
  std::string_view type;
};

// Prefixes that hold a zero byte spell out their length, because a string_view made from a plain
// literal ends at the first zero. The wasm literal is split after its zero byte, as the hex escape
// would otherwise take in the "a" of "asm".
constexpr Signature kSignatures[] = {
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {std::string_view("OggS\x00", 5), "application/ogg"},
    {"ID3", "audio/mpeg"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
    {"OTTO", "font/otf"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
    {std::string_view("\x00"
                      "asm",
                      4),
     "application/wasm"},
};

// Tags that mark a document as HTML when followed by a space or ">".
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Expects data without leading white space. A byte must follow the tag, so input that ends with
// the tag is not HTML. "<BODY>" fails at "<B", where "O" follows, and matches at "<BODY", where
// ">" follows.
bool IsHtml(std::string_view data) {
  for (const std::string_view tag : kHtmlTags) {
    if (data.size() <= tag.size() || !EqualsNoCase(data.substr(0, tag.size()), tag)) continue;
    const char next = data[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, as does each byte
// from 0x20 up, UTF-8 sequences included.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view TypeByExtension(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  // A slash after the last dot puts that dot in a directory's name: "v1.2/readme" has no
  // extension, while "app.min.js" gives ".js".
  if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return {};
  const std::string_view extension = fileName.substr(dot);
  for (const ExtensionType& entry : kExtensions) {
    if (EqualsNoCase(entry.extension, extension)) return entry.type;
  }
  return {};
}

std::string_view DetectContentType(std::string_view content) {
  const std::string_view data = content.substr(0, 512);
  for (const Signature& signature : kSignatures) {
    if (data.starts_with(signature.prefix)) return signature.type;
  }
  // Bytes 4 to 7 of a RIFF file hold its size, so the format name is read from byte 8. The length
  // test comes first because substr throws when its start lies past the end.
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  const std::size_t text = data.find_first_not_of("\t\n\x0C\r ");
  // Empty or all-blank content leaves nothing to match here and ends as text/plain.
  const std::string_view trimmed = text == std::string_view::npos ? "" : data.substr(text);
  if (IsHtml(trimmed)) return "text/html; charset=utf-8";
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  const bool binary = std::any_of(
      data.begin(), data.end(), [](char c) { return IsBinaryByte(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace nuvra::server
