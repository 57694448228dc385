/*
 * Walks a header's list of entity tags from left to right, one entry at a time, until one matches
 * or the list ends.
 */
#include "companion/server/entity_tag.h"

namespace nuvra::server {

bool TagListMatches(std::string_view list, std::string_view tag, TagComparison comparison) {
  std::size_t at = 0;
  while (at < list.size()) {
    if (list[at] == ' ' || list[at] == '\t' || list[at] == ',') {
      ++at;
      continue;
    }
    if (list[at] == '*') return true;
    const bool weak = list.substr(at, 2) == "W/";
    const std::size_t open = weak ? at + 2 : at;
    const std::size_t close =
        open < list.size() && list[open] == '"' ? list.find('"', open + 1) : std::string_view::npos;
    // Covers a missing opening quote as well as a missing closing one.
    if (close == std::string_view::npos) {
      // Not a tag: skip to the next entry.
      at = list.find(',', at);
      if (at == std::string_view::npos) return false;
      continue;
    }
    // The candidate keeps its quotes but not the "W/", so weak and strong entries compare with the
    // same text.
    const std::string_view candidate = list.substr(open, close - open + 1);
    if (!tag.empty() && candidate == tag && (comparison == TagComparison::Weak || !weak)) {
      return true;
    }
    at = close + 1;
  }
  return false;
}

}  // namespace nuvra::server
