// Entity tags in the headers of conditional requests (If-None-Match,
// If-Match, If-Range), compared with the tag of the answer's bytes.
//
//   TagListMatches("\"a\", W/\"b\"", "\"b\"", TagComparison::Weak)   -> true
//   TagListMatches("W/\"b\"", "\"b\"", TagComparison::Strong)        -> false
//   TagListMatches("*", "", TagComparison::Weak)                     -> true
//   TagListMatches("\"a\"", "", TagComparison::Weak)                 -> false
#pragma once

#include <string_view>

namespace nuvra::server {

// Weak comparison ignores the "W/" mark, which revalidation (If-None-Match)
// allows; strong comparison needs two strong tags with the same text, as
// byte ranges and If-Match do.
enum class TagComparison { Strong, Weak };

// True when the comma-separated list holds "*" or a tag that matches `tag`.
// `tag` is the answer's own strong tag with its quotes ("\"abc\""), or empty
// for bytes that have none, which only "*" matches. Malformed entries match
// nothing; commas inside a quoted tag belong to the tag.
bool TagListMatches(std::string_view list, std::string_view tag, TagComparison comparison);

}  // namespace nuvra::server
