// Stands in for OBS in the Windows process test: writes the folder it was
// started in and its arguments to "started.txt" beside itself, then runs
// until a file "stop" appears there (at most a minute), so that the process
// list shows it meanwhile.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path folder = std::filesystem::path(self).parent_path();
  {
    std::ofstream out(folder / "started.txt", std::ios::binary);
    const std::u8string cwd = std::filesystem::current_path().u8string();
    out << std::string(cwd.begin(), cwd.end()) << "\n";
    for (int i = 1; i < argc; ++i) {
      const std::u8string arg = std::filesystem::path(argv[i]).u8string();
      out << std::string(arg.begin(), arg.end()) << "\n";
    }
  }
  for (int i = 0; i < 600 && !std::filesystem::exists(folder / "stop"); ++i) Sleep(100);
  return 0;
}
