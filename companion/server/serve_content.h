// Answers a request for one file's bytes the way browsers and caches
// expect: conditional requests against its entity tag and modification
// time, byte ranges (one range as 206, several as multipart/byteranges;
// more than 16, or more bytes than the file, as the whole file; a header
// that does not parse, or in another unit, is ignored), and the
// gzip-compressed bytes for a client that accepts them. A small answer
// from disk comes whole; a large one is streamed from the file as the peer
// takes it; bytes in memory are sent from where they are.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "companion/server/http.h"

namespace nuvra::server {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

struct ParsedRanges {
  // Empty when no range was asked for, or the header is to be ignored.
  std::vector<ByteRange> ranges;
  // Every range asked for starts beyond the body: 416.
  bool unsatisfiable = false;
};

// Parses a "Range" header value against a body of the given size. A unit
// other than "bytes" and a header that does not parse (such as
// "bytes=5-2") ask for nothing; positions too large for 64 bits count as
// beyond the end.
ParsedRanges ParseRange(std::string_view header, std::uint64_t size);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string FormatHTTPDate(std::time_t time);
// Accepts the three date forms HTTP allows; empty when the text is none of them.
std::optional<std::time_t> ParseHTTPDate(std::string_view text);

using FileReply = std::variant<Response, StreamedResponse>;

// Answers from disk up to this many bytes are read at once and sent as a Response.
inline constexpr std::uint64_t kWholeAnswerLimit = 16 * 1024;
// More ranges than this are answered with the whole file.
inline constexpr std::size_t kMaxRanges = 16;

// One file as an answer may send it.
struct FileContent {
  std::shared_ptr<const BodySource> bytes;
  std::optional<std::time_t> modified;  // absent or 0: no Last-Modified
  std::string_view etag;                // the strong tag of `bytes`, quoted; empty: none
  // `bytes` gzip-compressed, or null; sent whole to clients that accept
  // gzip, never for a range.
  std::shared_ptr<const BodySource> gzipped = nullptr;
  std::string_view gzipEtag = {};
};

// The answer for a file whose name gives its content type. "response"
// carries headers already set by the caller (such as Cache-Control).
FileReply ServeContent(const Request& request, Response response, std::string_view name,
                       FileContent content);

// Bytes held by the answer itself.
std::shared_ptr<const BodySource> OwnedBytes(std::string bytes);

// A plain-text error of the file server: without the caching and encoding
// headers that the successful answer would have carried.
Response FileServerError(Response response, http::status status, std::string_view message);

}  // namespace nuvra::server
