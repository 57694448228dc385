// How the companion's HTTP server times its connections, how many it keeps
// open and how large a request may be. Every member has the companion's
// own value; tests shorten the time-outs.
//
//   ServerSettings settings;
//   settings.logError = [](const std::string& line) { LogLine(line); };
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "companion/server/connection_table.h"

namespace nuvra::server {

struct ServerSettings {
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration bodyTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(60);
  // Descriptors the connections may hold together; a connection handed over
  // to the relay holds two. Zero: what the descriptor limit leaves after
  // those open when serving starts and a reserve for files and commands.
  std::size_t connectionDescriptors = 0;
  // What the connections of one device (an IPv4 address, an IPv6 /64) may
  // hold of those; zero: a quarter of them. Another quarter is kept for
  // callers on this computer.
  std::size_t descriptorsPerDevice = 0;
  // How fast a device on the network may open connections; those beyond
  // are closed at once. Callers on this computer are not limited.
  ConnectionRate newConnections{.burst = 64, .perSecond = 32};
  // Larger headers are answered with 431; this bounds each connection's memory.
  std::uint32_t headerLimit = 64 * 1024;
  // Larger bodies are answered with 413; smaller ones are read and dropped.
  std::uint64_t bodyLimit = 1024 * 1024;
  unsigned threads = 2;
  // Where failures inside a route are reported; may be empty.
  std::function<void(const std::string&)> logError;
};

}  // namespace nuvra::server
