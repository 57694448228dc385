/*
 * Builds the answer to a request for a file's content, with its validators, conditional headers,
 * compression and byte ranges. ServeContent first chooses between the gzipped and the plain bytes,
 * because the entity tag that the conditions are tested against belongs to that choice. The
 * conditions may end the request early; otherwise the body is described as pieces, each some text
 * followed by a range of the source. WithBody then either reads those pieces into a plain response
 * or hands them on to be streamed.
 */
#include "companion/server/serve_content.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <random>

#include "companion/base/calendar_time.h"
#include "companion/server/accept_encoding.h"
#include "companion/server/content_type.h"
#include "companion/server/entity_tag.h"

namespace nuvra::server {
namespace {

// None means that the header is absent, unusable or does not apply, which lets the next condition
// decide. True and False are the outcome of a condition that was tested.
enum class Condition { None, True, False };

std::string_view Trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Stands both for the open end of "5-" and for numbers too large to hold; ParseRange cuts it down
// to the last byte of the file.
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// A byte position. Digits too many for 64 bits still name a position, one
// past any file there is, so they count as the largest one.
std::optional<std::uint64_t> ParsePosition(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so out of range can only mean too large: "99999999999999999999"
  // becomes kNoEnd.
  if (error == std::errc::result_out_of_range) return kNoEnd;
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Several Accept-Encoding lines make one list, in their order.
bool ClientAcceptsGzip(const Request& request) {
  const auto [first, end] = request.equal_range(http::field::accept_encoding);
  if (first == end) return false;
  // A single line is used as it is; only several lines need a joined copy, such as "br" and "gzip"
  // becoming "br, gzip".
  if (std::next(first) == end) return AcceptsGzip(first->value());
  std::string list;
  for (auto line = first; line != end; ++line) {
    if (!list.empty()) list += ", ";
    list += line->value();
  }
  return AcceptsGzip(list);
}

bool IsGetOrHead(const Request& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// False means that the client's copy is not the current one, and ServeContent answers 412. The
// comparison is strong, so a weak tag does not match.
Condition IfMatch(const Request& request, std::string_view etag) {
  const std::string_view header = Trim(request[http::field::if_match]);
  if (header.empty()) return Condition::None;
  return TagListMatches(header, etag, TagComparison::Strong) ? Condition::True : Condition::False;
}

Condition IfUnmodifiedSince(const Request& request, std::optional<std::time_t> modified) {
  const std::string_view header = request[http::field::if_unmodified_since];
  // A modification time that is missing, zero or negative says nothing about the file, so the
  // condition is left out. A date that does not parse is ignored as well.
  if (header.empty() || !modified || *modified <= 0) return Condition::None;
  const std::optional<std::time_t> since = ParseHTTPDate(header);
  if (!since) return Condition::None;
  return *modified <= *since ? Condition::True : Condition::False;
}

// The outcome is turned round compared with IfMatch: a matching tag gives False, since the client
// already has this version. Weak comparison is enough to tell that.
Condition IfNoneMatch(const Request& request, std::string_view etag) {
  const std::string_view header = Trim(request[http::field::if_none_match]);
  if (header.empty()) return Condition::None;
  return TagListMatches(header, etag, TagComparison::Weak) ? Condition::False : Condition::True;
}

Condition IfModifiedSince(const Request& request, std::optional<std::time_t> modified) {
  if (!IsGetOrHead(request)) return Condition::None;
  const std::string_view header = request[http::field::if_modified_since];
  if (header.empty() || !modified || *modified <= 0) return Condition::None;
  const std::optional<std::time_t> since = ParseHTTPDate(header);
  if (!since) return Condition::None;
  // Equal times count as not modified. The Last-Modified header sent earlier has whole seconds, so
  // a client that sends it back gets False here, and so a 304.
  return *modified <= *since ? Condition::False : Condition::True;
}

// An "If-Range" tag or date applies the range only to the very version it
// names; a weak tag names no exact bytes, so it never does.
Condition IfRange(const Request& request, std::optional<std::time_t> modified,
                  std::string_view etag) {
  if (!IsGetOrHead(request)) return Condition::None;
  const std::string_view header = Trim(request[http::field::if_range]);
  if (header.empty()) return Condition::None;
  // A quote or "W/" marks a tag; anything else is tried as a date.
  if (header.starts_with('"') || header.starts_with("W/")) {
    return TagListMatches(header, etag, TagComparison::Strong) ? Condition::True
                                                               : Condition::False;
  }
  // Without a modification time the client's date cannot be confirmed, so False makes ServeContent
  // send the whole file.
  if (!modified) return Condition::False;
  const std::optional<std::time_t> date = ParseHTTPDate(header);
  // The date must be equal, not just later: a part of a different version would not fit what the
  // client already holds.
  return date && *date == *modified ? Condition::True : Condition::False;
}

// Drops the headers that describe a body, since a 304 has none. The validators and Vary that
// ServeContent has already set stay, so the client can refresh its stored copy.
Response NotModified(Response response) {
  response.result(http::status::not_modified);
  response.erase(http::field::content_type);
  response.erase(http::field::content_length);
  response.erase(http::field::content_encoding);
  response.body().clear();
  return response;
}

Response PreconditionFailed(Response response) {
  response.result(http::status::precondition_failed);
  response.body().clear();
  // An explicit zero tells the client on a kept connection that no body follows.
  response.content_length(0);
  return response;
}

// The last position is inclusive: start 2, length 3 and size 10 give "bytes 2-4/10". The length
// must not be 0, which would put the end before the start; ParseRange never yields such a range.
std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

class Owned final : public BodySource {
 public:
  explicit Owned(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t size) const override {
    // std::string::copy throws for an offset past the end; here that is an ordinary end of the
    // data with 0 bytes.
    if (offset >= bytes_.size()) return std::size_t{0};
    return bytes_.copy(into, size, offset);
  }
  // The view points into this object, so it is valid only while the source is alive.
  std::optional<std::string_view> View() const override { return bytes_; }

 private:
  std::string bytes_;
};

// A small answer is read now and sent like any other; a large one is read
// piece by piece while it is sent. One stretch of bytes already in memory
// is never copied: it goes out from where it is, beside the header. An open
// file is never read here at all: the kernel sends it from its own cache.
FileReply WithBody(Response response, std::shared_ptr<const BodySource> content,
                   std::vector<BodyPiece> pieces) {
  std::uint64_t length = 0;
  for (const BodyPiece& piece : pieces) length += piece.text.size() + piece.length;
  const bool inMemory = content->View() && pieces.size() == 1 && pieces[0].text.empty();
  if (length > kWholeAnswerLimit || inMemory || content->FileDescriptor()) {
    // The body is written later from the pieces, so its length has to be announced here; it counts
    // the text as well as the ranges.
    response.content_length(length);
    return StreamedResponse{std::move(response), std::move(content), std::move(pieces)};
  }
  std::string body;
  body.reserve(static_cast<std::size_t>(length));
  for (const BodyPiece& piece : pieces) {
    body += piece.text;
    const std::size_t at = body.size();
    // Grows the body by the full range so that ReadAt writes in place; the resize after it cuts
    // off whatever a short read left unfilled.
    body.resize(at + static_cast<std::size_t>(piece.length));
    Result<std::size_t> read =
        content->ReadAt(piece.offset, body.data() + at, static_cast<std::size_t>(piece.length));
    // Nothing has been sent yet, so a failed read can still become a 500. Once a streamed body is
    // under way, its status can no longer change.
    if (!read) {
      return FileServerError(std::move(response), http::status::internal_server_error,
                             "500 Internal Server Error");
    }
    body.resize(at + *read);
  }
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

std::string Boundary() {
  // One generator per thread, seeded at its first use, so that threads need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Two 64-bit numbers of 16 hex digits each, and the terminating null.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return text;
}

}  // namespace

// There are three outcomes: ranges to send, `unsatisfiable` for a 416, or neither, which means the
// whole file. A malformed element returns the empty result and so discards the valid ranges before
// it too.
ParsedRanges ParseRange(std::string_view header, std::uint64_t size) {
  // A unit other than bytes, or a header that does not parse, is ignored:
  // the answer is the whole file, as if no range had been asked for.
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return {};
  header.remove_prefix(kPrefix.size());
  ParsedRanges out;
  bool noOverlap = false;
  std::size_t start = 0;
  // At the last element `end` is the header's size, so `start` becomes one more than it and the
  // loop ends. With nothing after "bytes=" it runs once, on an empty element.
  while (start <= header.size()) {
    std::size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view range = Trim(header.substr(start, end - start));
    // Moved on before any `continue` below, which would otherwise read the same element for ever.
    start = end + 1;
    if (range.empty()) continue;
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first = Trim(range.substr(0, dash));
    const std::string_view last = Trim(range.substr(dash + 1));
    if (first.empty()) {
      // "-N": the last N bytes. The last zero bytes are no bytes at all.
      const std::optional<std::uint64_t> suffix = ParsePosition(last);
      if (!suffix) return {};
      if (*suffix == 0 || size == 0) {
        noOverlap = true;
        continue;
      }
      // For a file of 10 bytes "-3" gives start 7 and length 3, while "-500" is cut to the whole
      // file, start 0 and length 10.
      const std::uint64_t length = std::min(*suffix, size);
      out.ranges.push_back({size - length, length});
      continue;
    }
    const std::optional<std::uint64_t> from = ParsePosition(first);
    if (!from) return {};
    const std::optional<std::uint64_t> to =
        last.empty() ? std::optional<std::uint64_t>(kNoEnd) : ParsePosition(last);
    // A reversed range such as "5-2" is malformed, not unsatisfiable, so the whole header is
    // ignored.
    if (!to || *to < *from) return {};
    // In an empty file every start ends up here, which also keeps `size - 1` below from wrapping.
    if (*from >= size) {
      noOverlap = true;
      continue;
    }
    // Both ends are inclusive, hence the + 1. With 10 bytes "2-4" gives length 3, and "8-99" is
    // cut to 8-9, length 2.
    out.ranges.push_back({*from, std::min(*to, size - 1) - *from + 1});
  }
  // One range that overlaps is enough: with 10 bytes "50-60,0-1" gives just the first two bytes,
  // while "50-60" alone is unsatisfiable.
  if (noOverlap && out.ranges.empty()) out.unsatisfiable = true;
  return out;
}

std::string FormatHTTPDate(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[40];
  // strftime takes the day and month names from the process's locale, so LC_TIME has to keep the
  // English ones. Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, which fits the
  // buffer.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

std::optional<std::time_t> ParseHTTPDate(std::string_view text) {
  static constexpr const char* kForms[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  // strptime needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  for (const char* form : kForms) {
    std::tm parsed{};
    const char* end = strptime(copy.c_str(), form, &parsed);
    // The whole text must match, so trailing characters rule a form out. timegm reads the fields
    // as UTC, where mktime would apply the local time zone.
    if (end && *end == '\0') return timegm(&parsed);
  }
  return std::nullopt;
}

// Removes what describes the file and not the error, so that the message is not cached or decoded
// as if it were the file. Content-Range is left alone: the 416 answer sets it before calling this.
Response FileServerError(Response response, http::status status, std::string_view message) {
  response.erase(http::field::cache_control);
  response.erase(http::field::content_encoding);
  response.erase(http::field::etag);
  response.erase(http::field::last_modified);
  response.result(status);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::string(message) + "\n";
  response.prepare_payload();
  return response;
}

FileReply ServeContent(const Request& request, Response response, std::string_view name,
                       FileContent file) {
  const std::optional<std::time_t> modified = file.modified;
  // Ranges count in the plain bytes, so a range request never gets the
  // compressed ones.
  const bool compressed =
      file.gzipped && request[http::field::range].empty() && ClientAcceptsGzip(request);
  // The two encodings differ in their bytes and so have tags of their own; the conditions below
  // are tested against the one that would be sent.
  const std::string_view etag = compressed ? file.gzipEtag : file.etag;
  // Set even when the plain bytes go out, so that a shared cache does not give one client's
  // encoding to another.
  if (file.gzipped) response.set(http::field::vary, "Accept-Encoding");
  if (!etag.empty()) response.set(http::field::etag, etag);
  if (modified && *modified > 0) {
    response.set(http::field::last_modified, FormatHTTPDate(*modified));
  }
  // If-Match takes precedence: the date in If-Unmodified-Since counts only when there is no tag
  // condition.
  Condition condition = IfMatch(request, etag);
  if (condition == Condition::None) condition = IfUnmodifiedSince(request, modified);
  if (condition == Condition::False) return PreconditionFailed(std::move(response));
  // If-None-Match likewise overrides If-Modified-Since. When no tag matches, the date is not
  // looked at and the content is sent.
  switch (IfNoneMatch(request, etag)) {
    case Condition::False:
      // A match means "use your copy" for GET and HEAD; for other methods it is a failed
      // precondition.
      if (IsGetOrHead(request)) return NotModified(std::move(response));
      return PreconditionFailed(std::move(response));
    case Condition::None:
      if (IfModifiedSince(request, modified) == Condition::False) {
        return NotModified(std::move(response));
      }
      break;
    case Condition::True:
      break;
  }

  const std::shared_ptr<const BodySource>& content = file.bytes;
  const std::uint64_t size = content->Size();
  std::string_view contentType = TypeByExtension(name);
  if (contentType.empty()) {
    // With no type known for the extension, it is detected from up to 512 bytes at the start. They
    // are the plain bytes even for a gzipped answer, since Content-Type describes the content once
    // unpacked.
    char start[512];
    Result<std::size_t> read = content->ReadAt(0, start, sizeof start);
    if (!read) {
      return FileServerError(std::move(response), http::status::internal_server_error,
                             "500 Internal Server Error");
    }
    contentType = DetectContentType(std::string_view(start, *read));
  }
  if (compressed) {
    // No Accept-Ranges here: ranges of these bytes are not offered.
    response.result(http::status::ok);
    response.set(http::field::content_type, contentType);
    response.set(http::field::content_encoding, "gzip");
    // Taken before the call, because the order of a call's arguments is not fixed and the pointer
    // might already have been moved from.
    const std::uint64_t length = file.gzipped->Size();
    return WithBody(std::move(response), std::move(file.gzipped), {{"", 0, length}});
  }
  std::string_view rangeHeader = request[http::field::range];
  // Only a failed If-Range drops the ranges; without the header they apply. An empty range header
  // parses to no ranges, which gives the whole file.
  if (!rangeHeader.empty() && IfRange(request, modified, file.etag) == Condition::False) {
    rangeHeader = {};
  }
  ParsedRanges parsed = ParseRange(rangeHeader, size);
  if (parsed.unsatisfiable) {
    response.set(http::field::content_range, "bytes */" + std::to_string(size));
    return FileServerError(std::move(response), http::status::range_not_satisfiable,
                           "invalid range: failed to overlap");
  }
  std::uint64_t requested = 0;
  for (const ByteRange& range : parsed.ranges) requested += range.length;
  // Ranges adding up to more than the whole file, or very many of them, are
  // cheaper sent as the file; a long list of tiny ranges would otherwise
  // make an answer many times the size of the file.
  if (requested > size || parsed.ranges.size() > kMaxRanges) parsed.ranges.clear();

  response.set(http::field::accept_ranges, "bytes");
  std::vector<BodyPiece> pieces;
  if (parsed.ranges.size() == 1) {
    const ByteRange& range = parsed.ranges.front();
    response.result(http::status::partial_content);
    response.set(http::field::content_range, ContentRange(range, size));
    response.set(http::field::content_type, contentType);
    pieces.push_back({"", range.start, range.length});
  } else if (parsed.ranges.size() > 1) {
    const std::string boundary = Boundary();
    for (const ByteRange& range : parsed.ranges) {
      // The line break before a later boundary belongs to the boundary and not to the range before
      // it, so the first part goes without one.
      pieces.push_back({(pieces.empty() ? "--" : "\r\n--") + boundary +
                            "\r\nContent-Range: " + ContentRange(range, size) +
                            "\r\nContent-Type: " + std::string(contentType) + "\r\n\r\n",
                        range.start, range.length});
    }
    // A piece of text alone: length 0 reads nothing from the source.
    pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
    response.result(http::status::partial_content);
    response.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
  } else {
    response.result(http::status::ok);
    response.set(http::field::content_type, contentType);
    // An empty file still gets its one piece, of length 0.
    pieces.push_back({"", 0, size});
  }
  return WithBody(std::move(response), std::move(file.bytes), std::move(pieces));
}

std::shared_ptr<const BodySource> OwnedBytes(std::string bytes) {
  return std::make_shared<Owned>(std::move(bytes));
}

}  // namespace nuvra::server
