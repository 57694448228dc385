// Feeds arbitrary bytes to the config.json decoder. Whatever it accepts must
// come back the same after being written and read again, members OBS may add
// included.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion/obsconfig/websocket_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nuvra::obsconfig;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  WebSocketConfig config;
  if (!DecodeWebSocketConfig(text, config)) return 0;
  WebSocketConfig again;
  if (!DecodeWebSocketConfig(EncodeWebSocketConfig(config), again) || !(again == config)) {
    std::abort();
  }
  return 0;
}
