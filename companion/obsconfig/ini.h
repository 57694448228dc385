// Sets keys in one section of an INI text, leaving every other byte as it
// was: other sections and keys, comments, blank lines, a byte-order mark and
// the line-end style (CRLF when the text has any, else LF).
//
//   std::string text = SetIniSection("[General]\nName=Main\n", "OBSWebSocket",
//                                    {{"ServerEnabled", "true"}, {"ServerPort", "4455"}});
//   // "[General]\nName=Main\n\n[OBSWebSocket]\nServerEnabled=true\nServerPort=4455\n"
//
// The section header and the keys are matched without regard to letter case,
// as OBS reads them: a key already there in other letters is the line OBS
// uses, so it is rewritten in place, under the caller's spelling. Values are
// written as they are, without quoting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvra::obsconfig {

using IniPairs = std::vector<std::pair<std::string, std::string>>;

std::string SetIniSection(std::string_view text, std::string_view section, const IniPairs& pairs);

// The value of a key in a section, read by the same rules as SetIniSection
// writes it (and OBS reads it): everything after the first "=", as it stands.
// Empty when the section or the key is missing.
std::optional<std::string> GetIniValue(std::string_view text, std::string_view section,
                                       std::string_view key);

}  // namespace nuvra::obsconfig
