// Whether the program holding a port is another copy of the companion. A
// busy port alone says nothing: any server may hold it, and taking that one
// for Nuvra Live would open the browser at it and report success. Only a
// copy's own "/api/info" answer counts.
//
//   if (NuvraLiveAnswers(8088, std::chrono::seconds(2))) {
//     openBrowser("http://127.0.0.1:8088/panel/");  // that copy's panel
//   }
#pragma once

#include <chrono>
#include <string_view>

namespace nuvra {

// Whether an "/api/info" body is the companion's: its product name, or for a
// copy from before that field the record's own shape.
bool IsNuvraLiveInfo(std::string_view body);

// Asks 127.0.0.1:port for "/api/info" and tells whether the answer is the
// companion's. No answer within `timeout`, another server or a broken
// answer: false. No thread but the caller's is used.
bool NuvraLiveAnswers(int port, std::chrono::steady_clock::duration timeout);

}  // namespace nuvra
