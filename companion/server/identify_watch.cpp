#include "companion/server/identify_watch.h"

#include <algorithm>

namespace nuvra::server {
namespace {

// OBS's answer to the upgrade is a few hundred bytes.
constexpr std::size_t kHeaderLimit = 8 * 1024;

constexpr unsigned kOpContinuation = 0x0;
constexpr unsigned kOpClose = 0x8;

// The length of a frame header that starts with these bytes, or 0 while
// its first two bytes have not come.
std::size_t FrameHeadLength(std::string_view head) {
  if (head.size() < 2) return 0;
  const unsigned char second = head[1];
  const unsigned length = second & 0x7F;
  const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  const std::size_t mask = (second & 0x80) ? 4 : 0;
  return 2 + extended + mask;
}

std::uint64_t PayloadLength(std::string_view head) {
  const unsigned length = static_cast<unsigned char>(head[1]) & 0x7F;
  if (length < 126) return length;
  const std::size_t bytes = length == 126 ? 2 : 8;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    value = value << 8 | static_cast<unsigned char>(head[2 + i]);
  return value;
}

}  // namespace

IdentifyWatch::Outcome IdentifyWatch::Feed(std::string_view bytes) {
  if (outcome_ != Outcome::Pending) return outcome_;
  if (!headerDone_ && !FeedHeader(bytes)) return outcome_;
  FeedFrames(bytes);
  return outcome_;
}

// Takes the upgrade answer off the front of `bytes`; false until it is whole.
bool IdentifyWatch::FeedHeader(std::string_view& bytes) {
  const std::size_t before = header_.size();
  header_.append(bytes.substr(0, kHeaderLimit + 4 - before));
  const std::size_t end = header_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
  if (end == std::string::npos) {
    if (header_.size() > kHeaderLimit) outcome_ = Outcome::Never;
    return false;
  }
  if (!header_.starts_with("HTTP/1.1 101")) {
    outcome_ = Outcome::Never;
    return false;
  }
  bytes.remove_prefix(end + 4 - before);
  headerDone_ = true;
  header_ = std::string();
  return true;
}

void IdentifyWatch::FeedFrames(std::string_view bytes) {
  while (!bytes.empty() && outcome_ == Outcome::Pending) {
    if (payloadLeft_ > 0) {
      const std::size_t skipped =
          static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, bytes.size()));
      payloadLeft_ -= skipped;
      bytes.remove_prefix(skipped);
      continue;
    }
    // Byte by byte until the header's length is known, then the rest of it.
    std::size_t wanted = FrameHeadLength(frameHead_);
    if (wanted == 0) wanted = frameHead_.size() + 1;
    const std::size_t taken = std::min(wanted - frameHead_.size(), bytes.size());
    frameHead_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (frameHead_.size() < 2 || frameHead_.size() < FrameHeadLength(frameHead_)) continue;

    const unsigned opcode = static_cast<unsigned char>(frameHead_[0]) & 0x0F;
    payloadLeft_ = PayloadLength(frameHead_);
    frameHead_.clear();
    if (opcode == kOpClose) {
      outcome_ = Outcome::Never;
    } else if (opcode == kOpContinuation || opcode >= kOpClose) {
      // The rest of a message, or a ping or pong: no new message.
    } else if (++messages_ == 2) {
      outcome_ = Outcome::Identified;
    }
  }
}

}  // namespace nuvra::server
