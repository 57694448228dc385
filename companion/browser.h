// Opening an address in the user's default browser.
#pragma once

#include <string>

namespace nuvra {

// Starts the platform's opener ("open" on macOS, "xdg-open" on Linux, the
// shell's opener on Windows) without waiting for it. A failure, to start it
// or of the opener itself, is logged with the address, so the user can open
// it by hand; what the opener prints goes to the log file only.
void openBrowser(const std::string& address);

}  // namespace nuvra
