// Tells from the bytes OBS sends down a relayed connection whether the
// caller has identified. OBS answers the upgrade, greets with Hello, and
// sends nothing more until the caller identifies: then Identified, or a
// Close frame when the login fails. So the second message OBS sends is the
// sign, and the relay reads no further than that.
//
//   IdentifyWatch watch;
//   watch.Feed("HTTP/1.1 101 Switching Protocols\r\n...\r\n\r\n");   // Pending
//   watch.Feed(helloFrame);                                           // Pending
//   watch.Feed(identifiedFrame);                                      // Identified
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvra::server {

class IdentifyWatch {
 public:
  enum class Outcome {
    Pending,     // not known yet
    Identified,  // OBS sent a message after its Hello
    Never,       // OBS refused the upgrade, closed, or sent something else entirely
  };

  // The next bytes from OBS, in order; once the outcome is known it stays.
  Outcome Feed(std::string_view bytes);

 private:
  bool FeedHeader(std::string_view& bytes);
  void FeedFrames(std::string_view bytes);

  Outcome outcome_ = Outcome::Pending;
  bool headerDone_ = false;
  std::string header_;     // the upgrade answer so far
  std::string frameHead_;  // the current frame's header so far
  std::uint64_t payloadLeft_ = 0;
  int messages_ = 0;
};

}  // namespace nuvra::server
