// Stands in for Windows' tasklist, which Wine 8 ships only as an empty stub,
// for the form the companion uses:
// tasklist /FI "IMAGENAME eq NAME" [/FI "USERNAME eq DOMAIN\user"] /NH.
// It answers from the real process list as tasklist does: a line per match,
// or an INFO line when nothing matches, and status 1 for other arguments.
// Every process under Wine is the current user's, so a user filter matches
// all of them or, naming another user, none.
#include <windows.h>
// windows.h first: tlhelp32.h relies on its types.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

// The current user as tasklist's USERNAME filter names users.
std::wstring CurrentUser() {
  const wchar_t* domain = _wgetenv(L"USERDOMAIN");
  const wchar_t* name = _wgetenv(L"USERNAME");
  return std::wstring(domain ? domain : L"") + L"\\" + (name ? name : L"");
}

int wmain(int argc, wchar_t** argv) {
  const std::wstring prefix = L"IMAGENAME eq ";
  const std::wstring userPrefix = L"USERNAME eq ";
  const bool byUser = argc == 6 && _wcsicmp(argv[3], L"/FI") == 0 &&
                      _wcsnicmp(argv[4], userPrefix.c_str(), userPrefix.size()) == 0;
  if ((argc != 4 && !byUser) || _wcsicmp(argv[1], L"/FI") != 0 ||
      _wcsicmp(argv[argc - 1], L"/NH") != 0 ||
      _wcsnicmp(argv[2], prefix.c_str(), prefix.size()) != 0) {
    std::fputs("ERROR: Invalid argument/option.\n", stderr);
    return 1;
  }
  const wchar_t* wanted = argv[2] + prefix.size();
  const bool usersMatch = !byUser || _wcsicmp(argv[4] + userPrefix.size(), CurrentUser().c_str()) == 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (!usersMatch || _wcsicmp(entry.szExeFile, wanted) != 0) continue;
    // The real one writes the name as the system holds it, in the console's
    // code page; these names are ASCII.
    std::printf("\n%-25ls %8lu Console                    1     10,000 K", entry.szExeFile,
                entry.th32ProcessID);
    ++found;
  }
  CloseHandle(snapshot);
  if (!found)
    std::printf("INFO: No tasks are running which match the specified criteria.\n");
  else
    std::printf("\n");
  return 0;
}
