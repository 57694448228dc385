/*
 * Reads the header entry by entry, keeping one weight each for gzip, identity and "*", and decides
 * once all have been seen. Because "*" is filled in only after the loop, the order of the entries
 * does not matter, though a later entry for the same coding replaces an earlier one.
 */
#include "companion/server/accept_encoding.h"

#include <optional>

#include <boost/beast/core/string.hpp>

namespace nuvra::server {
namespace {

constexpr int kFullWeight = 1000;  // weights are kept in thousandths

std::string_view TrimSpace(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// "0", "0.5", "0.125", "1", "1.000": at most three decimals, never above 1.
std::optional<int> ParseWeight(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  // "0.125" adds 100, 20 and 5 to 0, giving 125; "1.5" reaches 1500 and is refused below.
  int weight = (text[0] - '0') * kFullWeight;
  if (text.size() == 1) return weight;
  // Five characters leave three decimals, so `scale` is still 1 at the last digit.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = kFullWeight / 10;
  for (const char digit : text.substr(2)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    weight += (digit - '0') * scale;
    scale /= 10;
  }
  if (weight > kFullWeight) return std::nullopt;
  return weight;
}

// The weight of one entry's parameters: its "q", or full weight without one.
std::optional<int> EntryWeight(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = TrimSpace(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view()
                                                     : parameters.substr(semicolon + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!boost::beast::iequals(TrimSpace(parameter.substr(0, equals)), "q")) continue;
    // The first "q" settles it; later parameters are not read.
    return ParseWeight(TrimSpace(parameter.substr(equals + 1)));
  }
  return kFullWeight;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  std::optional<int> gzip, identity, any;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    const std::string_view entry = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const std::size_t semicolon = entry.find(';');
    const std::string_view coding = TrimSpace(entry.substr(0, semicolon));
    const std::optional<int> weight =
        EntryWeight(semicolon == std::string_view::npos ? std::string_view()
                                                        : entry.substr(semicolon + 1));
    // Skipped as if not named, so "*" may still speak for this coding.
    if (!weight) continue;
    if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip")) {
      gzip = weight;
    } else if (boost::beast::iequals(coding, "identity")) {
      identity = weight;
    } else if (coding == "*") {
      any = weight;
    }
  }
  if (!gzip) gzip = any;
  if (!identity) identity = any;
  if (!gzip || *gzip == 0) return false;
  // In "gzip;q=0.5, *" identity takes 1000 from "*", and 500 loses to it.
  return !identity || *gzip >= *identity;
}

}  // namespace nuvra::server
