// Whether a request's Accept-Encoding lets the answer be gzip-compressed.
//
//   AcceptsGzip("gzip, deflate, br")        -> true
//   AcceptsGzip("br;q=1, gzip;q=0.8")       -> true
//   AcceptsGzip("gzip;q=0")                 -> false  (refused outright)
//   AcceptsGzip("*;q=0.5, gzip;q=0")        -> false  (named codings win over "*")
//   AcceptsGzip("gzip;q=0.5, identity")     -> false  (the plain bytes are preferred)
//   AcceptsGzip("")                         -> false
#pragma once

#include <string_view>

namespace nuvra::server {

// True when gzip (or its old name x-gzip) is acceptable, directly or
// through "*", with a weight above zero and no lower than that of the
// plain bytes ("identity") where the header weighs them. A request without
// the header gets the plain bytes, as most clients that omit it expect.
// Entries whose weight is malformed count as absent.
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace nuvra::server
