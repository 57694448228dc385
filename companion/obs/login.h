// A login of the companion's own at OBS's WebSocket server, to learn which
// password the running OBS accepts when its settings files disagree.
//
//   Result<bool> accepted = OBSAcceptsPassword(4455, "secret", std::chrono::seconds(2));
//   // true: Identified; false: OBS refused the password; an error: no answer
//
//   std::vector<Result<bool>> each = OBSAcceptsEach({{4455, "a"}, {4460, "b"}}, 2s);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/base/obs_login.h"
#include "companion/base/result.h"

namespace nuvra {

// obs-websocket's authentication string for the Hello's salt and challenge:
// base64(sha256(base64(sha256(password + salt)) + challenge)).
std::string OBSAuthentication(std::string_view password, std::string_view salt,
                              std::string_view challenge);

// The Identify that answers OBS's Hello text, with the authentication when
// OBS asks for one; nothing when the text is no Hello.
std::optional<std::string> IdentifyFor(std::string_view helloText, const std::string& password,
                                       std::uint32_t eventSubscriptions);

// Connects to OBS at 127.0.0.1:port, answers its Hello with Identify and
// closes again. An error when OBS cannot be reached or does not answer in time.
Result<bool> OBSAcceptsPassword(int port, const std::string& password,
                                std::chrono::steady_clock::duration timeout);

// Tries every login at once, all within `timeout`, one result per login in
// their order. It ends as soon as the first login that OBS accepts is known:
// the logins after it are then dropped unanswered. No thread but the
// caller's is used.
std::vector<Result<bool>> OBSAcceptsEach(const std::vector<OBSLogin>& logins,
                                         std::chrono::steady_clock::duration timeout);

}  // namespace nuvra
