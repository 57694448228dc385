/*
 * Checks the response writers by what a client at the other end of a loopback connection receives.
 * A test hands Received a coroutine that writes to the server's stream, then compares the bytes
 * read with those expected. TestSource plays the different kinds of body source, so the same
 * pieces can take the memory, ReadAt and sendfile paths. WholeInMemory needs no connection and is
 * tested on its result alone.
 */
#include "companion/server/response_writer.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "companion/server/loopback_pair_test.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

// What the client receives of an answer written by `write`, the server
// side closed after it.
template <class Write>
std::string Received(Write write) {
  LoopbackPair pair;
  // The closure is a temporary and the coroutine reaches its captures through it, so the coroutine
  // has to finish before Run returns.
  pair.Run([&]() -> net::awaitable<void> {
    co_await write(pair.server);
    pair.server.close();
  }());
  return pair.ClientReadsToClose();
}

// Beast's own output is the reference, so the header written by hand must match it in field order,
// spacing and line ends.
std::string BeastWrites(const Response& response) {
  std::ostringstream out;
  out << response;
  return out.str();
}

TEST(WriteResponse, WritesWhatBeastWouldInOneBufferWithTheBytesAfter) {
  Response ok(http::status::ok, 11);
  ok.set(http::field::content_type, "text/plain");
  // An empty value must still give a complete header line.
  ok.set("X-Empty", "");
  ok.body() = "hello";
  ok.prepare_payload();
  Response old = ErrorResponse(http::status::not_found, "404 Not Found", 10);
  struct Case {
    const char* name;
    Response* response;
    bool more;
  };
  const Case kCases[] = {
      {"HTTP/1.1 with a body", &ok, false},
      {"HTTP/1.0", &old, false},
      {"more to follow", &ok, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string got = Received([&](beast::tcp_stream& stream) -> net::awaitable<void> {
      // The length 6 leaves out the literal's terminating null, which would otherwise be sent too.
      auto [error, n] =
          co_await WriteResponse(stream, *c.response, net::buffer("+after", 6), c.more);
      EXPECT_FALSE(error);
    });
    // The case with `more` expects the same bytes: the flag may change how they are packed, not
    // what arrives.
    EXPECT_EQ(got, BeastWrites(*c.response) + "+after");
  }
}

// Bytes in memory, or only readable piece by piece, or (`file`) also an
// open file the kernel may send from.
class TestSource final : public BodySource {
 public:
  TestSource(std::string bytes, bool inMemory) : bytes_(std::move(bytes)), inMemory_(inMemory) {}
  ~TestSource() override {
    if (file_) std::fclose(file_);
  }
  void OpenFile() {
    file_ = std::tmpfile();
    std::fwrite(bytes_.data(), 1, bytes_.size(), file_);
    // sendfile reads through the descriptor and would miss bytes still in stdio's buffer.
    std::fflush(file_);
  }
  std::uint64_t Size() const override { return bytes_.size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t size) const override {
    // At or past the end the result is 0 bytes and not an error, which WriteStreamedBody takes as
    // an early end.
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(size, bytes_.size() - offset);
    std::memcpy(into, bytes_.data() + offset, n);
    return n;
  }
  std::optional<std::string_view> View() const override {
    return inMemory_ ? std::optional<std::string_view>(bytes_) : std::nullopt;
  }
  std::optional<int> FileDescriptor() const override {
    return file_ ? std::optional<int>(fileno(file_)) : std::nullopt;
  }

 private:
  std::string bytes_;
  bool inMemory_;
  // Null until OpenFile is called, and until then FileDescriptor gives no value.
  std::FILE* file_ = nullptr;
};

TEST(WriteStreamedBody, SendsEachPiecesTextAndRangeFromEveryKindOfSource) {
  // Larger than one chunk of each kind, so the pieces go in several writes.
  std::string bytes(600 * 1024, '\0');
  // The pattern repeats every 26 bytes. Neither chunk size is a multiple of 26 (32768 leaves 8,
  // 262144 leaves 12), so a chunk skipped or sent twice shows up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  // Text with a range, a range alone and text alone. The middle range of 307200 bytes takes two
  // writes from memory (262144 + 45056) and ten through the 32 KiB buffer.
  const std::vector<BodyPiece> pieces = {
      {"--part\r\n", 3, 5}, {"", 100, 300 * 1024}, {"--end\r\n", 0, 0}};
  const std::string want =
      "--part\r\n" + bytes.substr(3, 5) + bytes.substr(100, 300 * 1024) + "--end\r\n";
  struct Case {
    const char* name;
    bool inMemory;
    bool file;
  };
  const Case kCases[] = {
    {"in memory", true, false},
    {"read piece by piece", false, false},
#if defined(__linux__)
    {"sent by the kernel from a file", false, true},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<TestSource>(bytes, c.inMemory);
    if (c.file) source->OpenFile();
    const StreamedResponse streamed{Response(), source, pieces};
    const std::string got = Received([&](beast::tcp_stream& stream) -> net::awaitable<void> {
      EXPECT_FALSE(co_await WriteStreamedBody(stream, streamed, 1s));
    });
    EXPECT_EQ(got.size(), want.size());
    // Compared as a bool, so a mismatch does not print two strings of some 300 KiB.
    EXPECT_TRUE(got == want);
    EXPECT_EQ(BodyLength(streamed), want.size());
  }
}

TEST(WriteStreamedBody, StopsShortWithEofWhenTheSourceEndsEarly) {
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "read piece by piece");
    const StreamedResponse streamed{
        Response(), std::make_shared<TestSource>("abc", inMemory), {{"", 1, 10}}};
    const std::string got = Received([&](beast::tcp_stream& stream) -> net::awaitable<void> {
      EXPECT_EQ(co_await WriteStreamedBody(stream, streamed, 1s), net::error::eof);
    });
    // From memory the whole range is checked first: 1 + 10 is more than 3, so nothing is sent.
    // Read piece by piece, offset 1 gives "bc", and the next read, at offset 3, gives 0 bytes and
    // eof.
    EXPECT_EQ(got, inMemory ? "" : "bc");
  }
}

TEST(WholeInMemory, IsOneSmallStretchOfBytesAlreadyInMemory) {
  auto memory = std::make_shared<TestSource>("0123456789", true);
  auto elsewhere = std::make_shared<TestSource>("0123456789", false);
  struct Case {
    const char* name;
    StreamedResponse streamed;
    const char* want;  // null: not whole in memory
  };
  const Case kCases[] = {
      {"one range", {Response(), memory, {{"", 2, 3}}}, "234"},
      {"not in memory", {Response(), elsewhere, {{"", 2, 3}}}, nullptr},
      {"a piece with text", {Response(), memory, {{"--part", 2, 3}}}, nullptr},
      {"two pieces", {Response(), memory, {{"", 0, 1}, {"", 2, 1}}}, nullptr},
      {"past the end", {Response(), memory, {{"", 8, 3}}}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<net::const_buffer> bytes = WholeInMemory(c.streamed);
    ASSERT_EQ(bytes.has_value(), c.want != nullptr);
    if (bytes) {
      // The buffer has no terminating null of its own, so the string is built from pointer and
      // size.
      EXPECT_EQ(std::string(static_cast<const char*>(bytes->data()), bytes->size()), c.want);
    }
  }
}

}  // namespace
}  // namespace nuvra::server
