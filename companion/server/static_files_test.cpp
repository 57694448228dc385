/*
 * Checks ServeStatic from request to answer against trees held in memory, and the HTTP date
 * functions on their own. Most tests pass a Request through Serve, which splits the target and
 * flattens the reply, so whole and streamed answers are compared alike. Tests about streaming call
 * ServeStatic directly and inspect the variant. The trees differ in what a node offers: FakeTree
 * gives contents with an optional time, CompressedTree adds tags and gzip bytes, and ReadOnlyTree
 * hands out a source that has to be read.
 */
#include "companion/server/static_files.h"

#include <gtest/gtest.h>

#include <map>

#include "companion/server/serve_content.h"

namespace nuvra::server {
namespace {

constexpr std::time_t kModified = 1767225600;  // Thu, 01 Jan 2026 00:00:00 GMT

// A tree of files given by name; folders are the files' parents, and a few
// names fail the way a disk can.
class FakeTree final : public WebTree {
 public:
  // The one time applies to all files and folders; nullopt gives nodes without a time, like
  // built-in files.
  FakeTree(std::map<std::string, std::string> files, std::optional<std::time_t> modified)
      : files_(std::move(files)), modified_(modified) {}

  Result<WebNode> Open(std::string_view name) const override {
    // These two names fail before the lookup, so they need no entry in `files_`.
    if (name == "locked.txt")
      return Error::FromCode(std::make_error_code(std::errc::permission_denied));
    if (name == "broken.txt") return Error::FromCode(std::make_error_code(std::errc::io_error));
    if (auto file = files_.find(std::string(name)); file != files_.end()) {
      // Sets no source and no tag: ServeNode wraps the content string, and the tests that use this
      // tree see how files without an entity tag behave.
      return WebNode{false, file->second, modified_};
    }
    if (IsFolder(name)) return WebNode{true, "", modified_};
    return Error::FromCode(std::make_error_code(std::errc::no_such_file_or_directory));
  }

  Result<std::vector<WebEntry>> List(std::string_view name) const override {
    // The root gets an empty prefix, which every path starts with; other folders need the slash to
    // match only what lies below them.
    const std::string prefix = name.empty() ? "" : std::string(name) + "/";
    std::vector<WebEntry> entries;
    for (const auto& [path, content] : files_) {
      if (!path.starts_with(prefix)) continue;
      const std::string rest = path.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      // Keeps just the first segment below the folder. Listing "panel" turns "panel/js/app.js"
      // into "js/app.js" and then into the folder "js"; for "panel/panel.css" there is no slash,
      // so substr takes the whole rest and the entry is a file.
      WebEntry entry{rest.substr(0, slash), slash != std::string::npos};
      // The map is sorted, so paths below the same subfolder stand next to each other and a
      // comparison with the last entry is enough to list that subfolder once.
      if (entries.empty() || entries.back().name != entry.name) entries.push_back(entry);
    }
    return entries;
  }

 private:
  bool IsFolder(std::string_view name) const {
    // The root is a folder even in a tree without files.
    if (name.empty()) return true;
    // The added slash keeps a folder name from matching a longer sibling: "panel/js" must not be
    // found through a file such as "panel/json.txt".
    const std::string prefix = std::string(name) + "/";
    for (const auto& [path, content] : files_) {
      if (path.starts_with(prefix)) return true;
    }
    return false;
  }

  std::map<std::string, std::string> files_;
  std::optional<std::time_t> modified_;
};

// The names are picked for the tests: a space, a colon and angle brackets exercise escaping, while
// "notes" and "_headers" have no extension to take a type from. In digits.txt the byte at position
// n is the digit n, so expected ranges can be read off directly. "data" and "panel/vendor" have no
// index.html and are therefore listed.
const std::map<std::string, std::string> kFiles = {
    {"panel/index.html", "<!doctype html><title>Panel</title>"},
    {"panel/js/app.js", "export const x = 1;\n"},
    {"panel/vendor/qrcode.mjs", "export default 1;\n"},
    {"panel/panel.css", "body{}"},
    {"icon.svg", "<svg/>"},
    {"data/a b.json", "{}"},
    {"data/x:y.txt", "colon"},
    {"data/<i>.bin", std::string("\x01\x02\x03", 3)},
    {"_headers", "/*\n  X-Frame-Options: DENY\n"},
    {"notes", "just words"},
    {"digits.txt", "0123456789"},
};

// Beast writes HTTP/1.1 as 11. The target is stored as given, so tests can use spaces and angle
// brackets in it.
Request Get(std::string_view target) { return Request(http::verb::get, target, 11); }

// The answer as the client receives it: a streamed body read out of its source.
Response Flatten(FileReply reply) {
  // A whole answer already has its body, so it is passed on unchanged.
  if (auto* response = std::get_if<Response>(&reply)) return std::move(*response);
  StreamedResponse& streamed = std::get<StreamedResponse>(reply);
  std::string body;
  // A piece is its text followed by a stretch of the source, in that order; multipart answers put
  // the part headers in the text.
  for (const BodyPiece& piece : streamed.pieces) {
    body += piece.text;
    std::string bytes(piece.length, '\0');
    // The buffer starts at the piece's full length and is cut to what ReadAt reports, so a short
    // read shows up as missing bytes instead of zeros.
    bytes.resize(streamed.source->ReadAt(piece.offset, bytes.data(), bytes.size()).value());
    body += bytes;
  }
  Response response = std::move(streamed.head);
  // The payload headers are not prepared again, so a test sees Content-Length and the rest just as
  // ServeStatic wrote them.
  response.body() = std::move(body);
  return response;
}

Response Serve(const WebTree& tree, const Request& request) {
  // Nothing is decoded here. ServeStatic expects a decoded path, so the targets in these tests are
  // written decoded, as in "/data/a b.json".
  const std::string target(request.target());
  const std::size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  // The case without a question mark has to be handled apart: npos + 1 wraps round to 0, and
  // substr(0) would return the whole target as the query.
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  return Flatten(ServeStatic(tree, request, path, query));
}

Response Serve(const WebTree& tree, std::string_view target) { return Serve(tree, Get(target)); }

// Both trees hold the same files, so a difference between their answers comes from the time alone.
// They copy kFiles during static initialization and must stay below it.
const FakeTree kBuiltIn(kFiles, std::nullopt);
const FakeTree kOnDisk(kFiles, kModified);

TEST(ServeStatic, RedirectsTheRootFoldersAndIndexPages) {
  struct Case {
    std::string_view target;
    http::status status;
    std::string_view location;
  };
  // "/index.html" redirects although the tree has no such file, because that check looks only at
  // the path. The folder rows gain a slash and keep their query after it; the last row, a file
  // asked for as a folder, loses its slash and has its space escaped.
  const Case kCases[] = {
      {"/", http::status::found, "/panel/"},
      {"/index.html", http::status::moved_permanently, "./"},
      {"/panel/index.html?theme=playful", http::status::moved_permanently, "./?theme=playful"},
      {"/panel", http::status::moved_permanently, "/panel/"},
      {"/panel/js?v=2", http::status::moved_permanently, "/panel/js/?v=2"},
      {"/data/a b.json/", http::status::moved_permanently, "/data/a%20b.json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    const Response response = Serve(kBuiltIn, c.target);
    EXPECT_EQ(response.result(), c.status);
    EXPECT_EQ(response[http::field::location], c.location);
  }
  // The root's redirect is a temporary one and is built before Cache-Control is set; the permanent
  // ones come after.
  EXPECT_EQ(Serve(kBuiltIn, "/").count(http::field::cache_control), 0u);
  EXPECT_EQ(Serve(kBuiltIn, "/panel")[http::field::cache_control], "no-cache");
}

TEST(ServeStatic, ServesFilesWithTheirContentTypes) {
  struct Case {
    std::string_view target;
    std::string_view type;
    std::string_view body;
  };
  // Types are compared in full: the text types name their charset, while SVG, JSON and plain bytes
  // do not. "/panel/" is the one row where the served file, panel/index.html, differs from the
  // name asked for.
  const Case kCases[] = {
      {"/panel/", "text/html; charset=utf-8", "<!doctype html><title>Panel</title>"},
      {"/panel/js/app.js", "text/javascript; charset=utf-8", "export const x = 1;\n"},
      {"/panel/vendor/qrcode.mjs", "text/javascript; charset=utf-8", "export default 1;\n"},
      {"/panel/panel.css", "text/css; charset=utf-8", "body{}"},
      {"/icon.svg", "image/svg+xml", "<svg/>"},
      {"/data/a b.json", "application/json", "{}"},
      {"/_headers", "text/plain; charset=utf-8", "/*\n  X-Frame-Options: DENY\n"},
      {"/notes", "text/plain; charset=utf-8", "just words"},
      {"/data/<i>.bin", "application/octet-stream", "\x01\x02\x03"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    const Response response = Serve(kBuiltIn, c.target);
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_EQ(response[http::field::content_type], c.type);
    EXPECT_EQ(response[http::field::cache_control], "no-cache");
    EXPECT_EQ(response.body(), c.body);
    // FakeTree gives these files no time, so there is nothing to put in Last-Modified.
    EXPECT_EQ(response.count(http::field::last_modified), 0u);
    // "_headers" is served as an ordinary file; the X-Frame-Options line inside it must not become
    // a header of any answer here.
    EXPECT_EQ(response.count("X-Frame-Options"), 0u);
  }
}

TEST(ServeStatic, ListsAFolderWithoutIndexAndEscapesItsNames) {
  const Response response = Serve(kBuiltIn, "/data/");
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(response[http::field::cache_control], "no-cache");
  // The entries follow the map's byte order: '<' sorts before 'a', and 'a' before 'x'. The whole
  // page is compared, so a change to the listing's markup has to be made here as well.
  EXPECT_EQ(response.body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"%3Ci%3E.bin\">&lt;i&gt;.bin</a>\n"
            "<a href=\"a%20b.json\">a b.json</a>\n"
            "<a href=\"./x:y.txt\">x:y.txt</a>\n"
            "</pre>\n");
  // Links are relative to the listed folder, so "panel/vendor/" does not appear in them.
  EXPECT_NE(Serve(kBuiltIn, "/panel/vendor/").body().find("<a href=\"qrcode.mjs\">"),
            std::string::npos);
}

TEST(ServeStatic, ErrorsArePlainTextWithoutCachingHeaders) {
  struct Case {
    std::string_view target;
    http::status status;
    std::string_view body;
  };
  // "/panel/missing/" fails twice, first for its index page and then for the folder, and answers
  // the second error. "/panel/js/app.js/x" asks for something below a file. The expected bodies
  // end in a newline that the messages in ServeStatic lack: FileServerError adds it.
  const Case kCases[] = {
      {"/missing.js", http::status::not_found, "404 page not found\n"},
      {"/panel/missing/", http::status::not_found, "404 page not found\n"},
      {"/api/unknown", http::status::not_found, "404 page not found\n"},
      {"/panel/js/app.js/x", http::status::not_found, "404 page not found\n"},
      {"/locked.txt", http::status::forbidden, "403 Forbidden\n"},
      {"/broken.txt", http::status::internal_server_error, "500 Internal Server Error\n"},
  };
  // Run with and without a time, since neither tree may let a Last-Modified into an error.
  for (const FakeTree* tree : {&kBuiltIn, &kOnDisk}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.target);
      const Response response = Serve(*tree, c.target);
      EXPECT_EQ(response.result(), c.status);
      EXPECT_EQ(response.body(), c.body);
      EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
      EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
      // ServeStatic sets Cache-Control before it knows whether the name exists, so the error
      // answer has to drop it again.
      EXPECT_EQ(response.count(http::field::cache_control), 0u);
      EXPECT_EQ(response.count(http::field::last_modified), 0u);
    }
  }
}

TEST(ServeStatic, DiskFilesCarryTheirTimeAndAnswerConditionalRequests) {
  const Response plain = Serve(kOnDisk, "/panel/js/app.js");
  EXPECT_EQ(plain[http::field::last_modified], "Thu, 01 Jan 2026 00:00:00 GMT");

  struct Case {
    std::string_view header;
    std::string_view value;
    http::status status;
  };
  // The file's time is midnight. If-Modified-Since at that second or one later gives 304, one
  // second earlier sends the file, and text that is no date is ignored. The file has no tag: "*"
  // still matches because the file exists, but "abc" matches nothing, which sends the file for
  // If-None-Match and gives 412 for If-Match. If-Unmodified-Since fails only when its date is
  // before the file's.
  const Case kCases[] = {
      {"If-Modified-Since", "Thu, 01 Jan 2026 00:00:00 GMT", http::status::not_modified},
      {"If-Modified-Since", "Thursday, 01-Jan-26 00:00:01 GMT", http::status::not_modified},
      {"If-Modified-Since", "Wed, 31 Dec 2025 23:59:59 GMT", http::status::ok},
      {"If-Modified-Since", "not a date", http::status::ok},
      {"If-None-Match", "*", http::status::not_modified},
      {"If-None-Match", "\"abc\"", http::status::ok},
      {"If-Unmodified-Since", "Wed, 31 Dec 2025 23:59:59 GMT", http::status::precondition_failed},
      {"If-Unmodified-Since", "Thu, 01 Jan 2026 00:00:00 GMT", http::status::ok},
      {"If-Match", "\"abc\"", http::status::precondition_failed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.header) + ": " + std::string(c.value));
    Request request = Get("/panel/js/app.js");
    request.set(c.header, c.value);
    const Response response = Serve(kOnDisk, request);
    EXPECT_EQ(response.result(), c.status);
    // A 304 has no body, so it must not carry a type for one either.
    if (c.status == http::status::not_modified) {
      EXPECT_EQ(response.body(), "");
      EXPECT_EQ(response.count(http::field::content_type), 0u);
    }
  }

  // Without a time a built-in file is always sent in full.
  Request request = Get("/panel/js/app.js");
  request.set(http::field::if_modified_since, "Thu, 01 Jan 2099 00:00:00 GMT");
  EXPECT_EQ(Serve(kBuiltIn, request).result(), http::status::ok);

  // Listings do not pass through ServeContent; this covers the separate comparison in
  // FolderListing, where an equal time is enough for 304.
  Request listing = Get("/data/");
  listing.set(http::field::if_modified_since, "Thu, 01 Jan 2026 00:00:00 GMT");
  EXPECT_EQ(Serve(kOnDisk, listing).result(), http::status::not_modified);
}

TEST(ServeStatic, AnswersRanges) {
  struct Case {
    std::string_view range;
    std::string_view ifRange;
    http::status status;
    std::string_view body;
    std::string_view contentRange;
  };
  // Both ends of a range are inclusive, so 2-4 is three bytes, and "-2" means the last two. An end
  // past the file is cut to 9, and a suffix longer than the file gives all of it, still as 206.
  // One bad range spoils the whole header, as in "2-4,5-2". If-Range lets the range through only
  // when its date is the file's own; an older date, or a tag the file does not have, sends the
  // file whole.
  const Case kCases[] = {
      {"bytes=2-4", "", http::status::partial_content, "234", "bytes 2-4/10"},
      {"bytes=7-", "", http::status::partial_content, "789", "bytes 7-9/10"},
      {"bytes=-2", "", http::status::partial_content, "89", "bytes 8-9/10"},
      {"bytes=8-100", "", http::status::partial_content, "89", "bytes 8-9/10"},
      {"bytes=-100", "", http::status::partial_content, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", "", http::status::range_not_satisfiable, "invalid range: failed to overlap\n",
       "bytes */10"},
      // Ranges that do not parse, and other units, are ignored.
      {"bytes=5-2", "", http::status::ok, "0123456789", ""},
      {"bytes=2-4,5-2", "", http::status::ok, "0123456789", ""},
      {"items=0-1", "", http::status::ok, "0123456789", ""},
      {"bytes=2-x", "", http::status::ok, "0123456789", ""},
      // Positions past 64 bits are past the end of any file.
      {"bytes=2-99999999999999999999", "", http::status::partial_content, "23456789",
       "bytes 2-9/10"},
      {"bytes=-99999999999999999999", "", http::status::partial_content, "0123456789",
       "bytes 0-9/10"},
      {"bytes=99999999999999999999-", "", http::status::range_not_satisfiable,
       "invalid range: failed to overlap\n", "bytes */10"},
      // More bytes than the file: sent whole.
      {"bytes=0-9,0-9", "", http::status::ok, "0123456789", ""},
      {"bytes=2-4", "Thu, 01 Jan 2026 00:00:00 GMT", http::status::partial_content, "234",
       "bytes 2-4/10"},
      {"bytes=2-4", "Wed, 31 Dec 2025 00:00:00 GMT", http::status::ok, "0123456789", ""},
      {"bytes=2-4", "\"etag\"", http::status::ok, "0123456789", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.range) + " " + std::string(c.ifRange));
    Request request = Get("/digits.txt");
    request.set(http::field::range, c.range);
    // Rows without a condition leave the header out instead of sending an empty one.
    if (!c.ifRange.empty()) request.set(http::field::if_range, c.ifRange);
    const Response response = Serve(kOnDisk, request);
    EXPECT_EQ(response.result(), c.status);
    EXPECT_EQ(response.body(), c.body);
    // Beast returns an empty string for a field that is not there, so the rows answered in full
    // also check that Content-Range is absent.
    EXPECT_EQ(response[http::field::content_range], c.contentRange);
  }

  Request request = Get("/digits.txt");
  request.set(http::field::range, "bytes=0-1,5-6");
  const Response response = Serve(kBuiltIn, request);
  EXPECT_EQ(response.result(), http::status::partial_content);
  const std::string type(response[http::field::content_type]);
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  // Read from the answer's own header, so the test does not depend on how the boundary is chosen,
  // only on the body using the same one.
  const std::string boundary = type.substr(type.find('=') + 1);
  // The body opens with the delimiter itself, without a line break before it. Each part repeats
  // the file's type next to its own Content-Range, and two more dashes mark the last delimiter.
  EXPECT_EQ(response.body(), "--" + boundary +
                                 "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
                                 "charset=utf-8\r\n\r\n01\r\n--" +
                                 boundary +
                                 "\r\nContent-Range: bytes 5-6/10\r\nContent-Type: text/plain; "
                                 "charset=utf-8\r\n\r\n56\r\n--" +
                                 boundary + "--\r\n");
}

TEST(ServeStatic, AnswersVeryManyRangesWithTheWholeFile) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const FakeTree tree({{"letters.txt", letters}}, kModified);
  // 16 equals kMaxRanges and is the last count answered in parts; 17 is the first beyond it.
  for (const int count : {2, 16, 17, 1000}) {
    SCOPED_TRACE(count);
    std::string range = "bytes=0-0";
    // Each range asks for one byte, and i % 40 keeps it inside the 52 letters. Seventeen ranges
    // ask for only 17 bytes, fewer than the file has, so it is their number and not their total
    // size that brings the whole file.
    for (int i = 1; i < count; ++i)
      range += "," + std::to_string(i % 40) + "-" + std::to_string(i % 40);
    Request request = Get("/letters.txt");
    request.set(http::field::range, range);
    const Response response = Serve(tree, request);
    if (count <= 16) {
      EXPECT_EQ(response.result(), http::status::partial_content);
      EXPECT_TRUE(response[http::field::content_type].starts_with("multipart/byteranges"));
    } else {
      EXPECT_EQ(response.result(), http::status::ok);
      EXPECT_EQ(response.body(), letters);
    }
  }
}

TEST(ServeStatic, StreamsLargeAnswersPieceByPiece) {
  // 49152 bytes, well over the limit for an answer sent whole.
  std::string big(3 * kWholeAnswerLimit, 'x');
  // The repeating alphabet makes neighbouring bytes differ, so a piece taken from a wrong offset
  // shows unless it is off by a multiple of 26.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const FakeTree tree({{"big.txt", big}}, kModified);

  // Not called through Serve, whose Flatten would hide whether the answer was streamed.
  FileReply whole = ServeStatic(tree, Get("/big.txt"), "/big.txt", "");
  auto* streamed = std::get_if<StreamedResponse>(&whole);
  ASSERT_NE(streamed, nullptr);
  EXPECT_EQ(streamed->head.result(), http::status::ok);
  EXPECT_EQ(streamed->head[http::field::content_length], std::to_string(big.size()));
  // The head goes without the bytes; they are reachable only through the source and the pieces.
  EXPECT_EQ(streamed->head.body(), "");
  ASSERT_EQ(streamed->pieces.size(), 1u);
  EXPECT_EQ(streamed->pieces[0].length, big.size());
  EXPECT_EQ(streamed->source->View(), big);

  // A small range of bytes in memory is sent from where they are, uncopied.
  Request small = Get("/big.txt");
  small.set(http::field::range, "bytes=30000-30002");
  FileReply part = ServeStatic(tree, small, "/big.txt", "");
  // `streamed` points into the reply it was taken from, so each reply stays in a named variable
  // for as long as the pointer is used.
  streamed = std::get_if<StreamedResponse>(&part);
  ASSERT_NE(streamed, nullptr);
  ASSERT_EQ(streamed->pieces.size(), 1u);
  EXPECT_EQ(streamed->pieces[0].offset, 30000u);
  EXPECT_EQ(streamed->pieces[0].length, 3u);
  // 30000 % 26 is 22, so the three bytes are "wxy". This moves `part` away; `streamed` must not be
  // read again before it points into another reply.
  EXPECT_EQ(Flatten(std::move(part)).body(), big.substr(30000, 3));

  // Two large ranges: each part's headers, then its bytes.
  Request two = Get("/big.txt");
  // The ranges take 20000 and 19152 bytes, together 39152. That is below the file's 49152, so the
  // answer stays multipart instead of turning into the whole file.
  two.set(http::field::range, "bytes=0-19999,30000-");
  FileReply parts = ServeStatic(tree, two, "/big.txt", "");
  streamed = std::get_if<StreamedResponse>(&parts);
  ASSERT_NE(streamed, nullptr);
  // Two ranges make three pieces: text comes before bytes within a piece, so the closing delimiter
  // after the second range needs a piece of its own.
  ASSERT_EQ(streamed->pieces.size(), 3u);
  EXPECT_NE(streamed->pieces[0].text.find("Content-Range: bytes 0-19999/49152"), std::string::npos);
  EXPECT_EQ(streamed->pieces[1].offset, 30000u);
  EXPECT_EQ(streamed->pieces[1].length, big.size() - 30000);
  // Content-Length has to count the delimiters and part headers too, not just the 39152 bytes of
  // the file.
  std::uint64_t length = 0;
  for (const BodyPiece& piece : streamed->pieces) length += piece.text.size() + piece.length;
  EXPECT_EQ(streamed->head[http::field::content_length], std::to_string(length));
}

// One built-in file stored compressed as well, as the build stores them.
class CompressedTree final : public WebTree {
 public:
  Result<WebNode> Open(std::string_view name) const override {
    if (name != "app.js") {
      return Error::FromCode(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    WebNode node{false, "0123456789", std::nullopt};
    node.etag = "\"plain\"";
    // Not real gzip data: the server sends these bytes as they are, and the test only has to tell
    // them from the digits.
    node.gzipped = OwnedBytes("GZIP");
    node.gzipEtag = "\"plain-gzip\"";
    return node;
  }
  Result<std::vector<WebEntry>> List(std::string_view) const override {
    return std::vector<WebEntry>{{"app.js", false}};
  }
};

TEST(ServeStatic, SendsCompressedBytesToClientsThatTakeThemAndRevalidatesByTag) {
  const CompressedTree tree;
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    http::status status;
    std::string_view body;
    std::string_view encoding;
    std::string_view etag;
  };
  // A quality of 0 refuses gzip even though it is named. A range is cut from the plain bytes and
  // carries the plain tag, also for clients that accept gzip. If-None-Match takes a list and
  // ignores the W/ mark when comparing, whereas If-Range needs a strong tag, so the same mark
  // there sends the file whole.
  const Case kCases[] = {
      {"no Accept-Encoding", {}, http::status::ok, "0123456789", "", "\"plain\""},
      {"gzip", {{"Accept-Encoding", "gzip, br"}}, http::status::ok, "GZIP", "gzip",
       "\"plain-gzip\""},
      {"gzip refused", {{"Accept-Encoding", "gzip;q=0, br"}}, http::status::ok, "0123456789", "",
       "\"plain\""},
      {"range", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=1-2"}}, http::status::partial_content,
       "12", "", "\"plain\""},
      {"range under the plain tag",
       {{"Accept-Encoding", "gzip"}, {"Range", "bytes=1-2"}, {"If-Range", "\"plain\""}},
       http::status::partial_content, "12", "", "\"plain\""},
      // The compressed bytes' tag names other bytes than the range would cut.
      {"range under the compressed tag",
       {{"Accept-Encoding", "gzip"}, {"Range", "bytes=1-2"}, {"If-Range", "\"plain-gzip\""}},
       http::status::ok, "0123456789", "", "\"plain\""},
      {"range under a weak tag", {{"Range", "bytes=1-2"}, {"If-Range", "W/\"plain\""}},
       http::status::ok, "0123456789", "", "\"plain\""},
      {"revalidated compressed",
       {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"old\", W/\"plain-gzip\""}},
       http::status::not_modified, "", "", "\"plain-gzip\""},
      {"revalidated plain", {{"If-None-Match", "\"plain\""}}, http::status::not_modified, "", "",
       "\"plain\""},
      // A tag stands for one representation: the plain tag does not match
      // an answer that would be compressed.
      {"plain tag, compressed answer",
       {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"plain\""}}, http::status::ok, "GZIP",
       "gzip", "\"plain-gzip\""},
      // A tag wins over a date, whichever way the date points.
      {"tag matches, date older",
       {{"If-None-Match", "\"plain\""}, {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}},
       http::status::not_modified, "", "", "\"plain\""},
      {"tag differs, date newer",
       {{"If-None-Match", "\"old\""}, {"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}},
       http::status::ok, "0123456789", "", "\"plain\""},
      {"If-Match the tag", {{"If-Match", "\"plain\""}}, http::status::ok, "0123456789", "",
       "\"plain\""},
      {"If-Match another tag", {{"If-Match", "\"old\""}}, http::status::precondition_failed, "",
       "", "\"plain\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Request request = Get("/app.js");
    for (const auto& [name, value] : c.headers) request.set(name, value);
    const Response response = Serve(tree, request);
    EXPECT_EQ(response.result(), c.status);
    EXPECT_EQ(response.body(), c.body);
    EXPECT_EQ(response[http::field::content_encoding], c.encoding);
    // The tag is expected on 304 and 412 as well, and it is the one of the representation this
    // client would get.
    EXPECT_EQ(response[http::field::etag], c.etag);
    // Expected on the plain answers too: a cache has to know that the same address can give other
    // bytes to a client with another Accept-Encoding.
    EXPECT_EQ(response[http::field::vary], "Accept-Encoding");
    EXPECT_EQ(response[http::field::cache_control], "no-cache");
  }

  // An error answer carries neither the tag nor the encoding.
  Request unsatisfiable = Get("/app.js");
  // Position 50 lies beyond the ten plain bytes, so no part of the range can be sent.
  unsatisfiable.set(http::field::range, "bytes=50-");
  unsatisfiable.set(http::field::accept_encoding, "gzip");
  const Response error = Serve(tree, unsatisfiable);
  EXPECT_EQ(error.result(), http::status::range_not_satisfiable);
  EXPECT_EQ(error.count(http::field::etag), 0u);
  EXPECT_EQ(error.count(http::field::content_encoding), 0u);
  EXPECT_EQ(error.count(http::field::cache_control), 0u);
}

// Bytes that must be read to be sent, like a file on disk.
class ReadOnlyBytes final : public BodySource {
 public:
  explicit ReadOnlyBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  // View is not overridden here, so the bytes can be had only by reading, which is what sets this
  // source apart from OwnedBytes.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t size) const override {
    // std::string::copy throws when the offset is past the end, so such reads return 0 first.
    // Nearer the end it copies what is left and returns that count.
    if (offset >= bytes_.size()) return std::size_t{0};
    return bytes_.copy(into, size, offset);
  }

 private:
  std::string bytes_;
};

class ReadOnlyTree final : public WebTree {
 public:
  explicit ReadOnlyTree(std::string bytes) : bytes_(std::move(bytes)) {}
  // Any name opens the same file, so a test's path matters only for its form and its ending.
  Result<WebNode> Open(std::string_view) const override {
    WebNode node{false, "", kModified};
    // ServeNode prefers a source over the content string, which is left empty here.
    node.source = std::make_shared<ReadOnlyBytes>(bytes_);
    return node;
  }
  Result<std::vector<WebEntry>> List(std::string_view) const override {
    return std::vector<WebEntry>{};
  }

 private:
  std::string bytes_;
};

TEST(ServeStatic, ReadsSmallAnswersFromDiskWholeAndStreamsLargeOnes) {
  const ReadOnlyTree small("0123456789");
  // Ten bytes are under the limit, so they are read at once and arrive as a plain Response.
  FileReply whole = ServeStatic(small, Get("/x.txt"), "/x.txt", "");
  ASSERT_TRUE(std::holds_alternative<Response>(whole));
  EXPECT_EQ(std::get<Response>(whole).body(), "0123456789");

  Request two = Get("/x.txt");
  two.set(http::field::range, "bytes=0-1,5-6");
  FileReply parts = ServeStatic(small, two, "/x.txt", "");
  ASSERT_TRUE(std::holds_alternative<Response>(parts));
  // The two bytes of the second part sit between the blank line that ends its headers and the line
  // break before the next delimiter.
  EXPECT_NE(std::get<Response>(parts).body().find("\r\n\r\n56\r\n"), std::string::npos);

  // 16385 bytes, the smallest size that is streamed: the limit itself still counts as small.
  const ReadOnlyTree large(std::string(kWholeAnswerLimit + 1, 'x'));
  FileReply streamed = ServeStatic(large, Get("/x.txt"), "/x.txt", "");
  ASSERT_TRUE(std::holds_alternative<StreamedResponse>(streamed));
  EXPECT_EQ(Flatten(std::move(streamed)).body(), std::string(kWholeAnswerLimit + 1, 'x'));
}

TEST(HTTPDate, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(FormatHTTPDate(kModified), "Thu, 01 Jan 2026 00:00:00 GMT");
  EXPECT_EQ(ParseHTTPDate("Thu, 01 Jan 2026 00:00:00 GMT"), kModified);
  // The two-digit year 26 is read as 2026.
  EXPECT_EQ(ParseHTTPDate("Thursday, 01-Jan-26 00:00:00 GMT"), kModified);
  // This form pads the day with a space instead of a zero, hence the double space.
  EXPECT_EQ(ParseHTTPDate("Thu Jan  1 00:00:00 2026"), kModified);
  // The whole text has to be a date; a valid beginning is not enough.
  EXPECT_EQ(ParseHTTPDate("Thu, 01 Jan 2026 00:00:00 GMT trailing"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate(""), std::nullopt);
}

}  // namespace
}  // namespace nuvra::server
