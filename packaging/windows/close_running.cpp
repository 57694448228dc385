// Finds a running Nuvra Live of one install and asks it to Quit through its
// own API, for the installer and the uninstaller, which cannot replace or
// remove a program that runs. The installer unpacks it into its temporary
// folder and runs it with nsExec:
//
//   close-running find "C:\...\Nuvra Live\nuvra-live.exe"
//     status 0: no copy of that program runs; 1: one does
//   close-running quit "C:\...\Nuvra Live\nuvra-live.exe"
//     asks each copy to Quit (POST /api/action/quit, as the panel's Settings
//     does) and waits up to 10 s; status 0 once the program file can be
//     written (or is absent), 1 when it still cannot
//
// A copy is found in the process list by its program file. Its port
// is the one the list of listening sockets gives it, else the one its own
// command line names (--port), else the default, 8088; Wine's socket list
// names no owners. Only a Nuvra Live answer from /api/info is asked to Quit.
//
// Plain Win32 and Winsock, no C++ library streams: the installer carries it,
// so it stays small.
// winsock2.h before windows.h, and windows.h before the others that need its types.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 10000;
constexpr int kDefaultPort = 8088;
constexpr DWORD kSocketTimeoutMs = 2000;

struct RunningCopy {
  DWORD pid;
  HANDLE process;
};

// The full, long form of a path: the uninstaller, run from its temporary
// copy, may name the folder by its short 8.3 name.
std::wstring FullPath(const wchar_t* path) {
  wchar_t full[MAX_PATH * 4];
  DWORD length = GetFullPathNameW(path, MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return path;
  wchar_t long_[MAX_PATH * 4];
  length = GetLongPathNameW(full, long_, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return full;
  return long_;
}

bool SameFileIdentity(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::wstring* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const HANDLE file = CreateFileW(paths[i]->c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(file, &info[i]);
    CloseHandle(file);
    if (!got) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The same program by name, or under another name of the same file (a
// mapped drive, a junction).
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL ||
         SameFileIdentity(a, b);
}

// The running processes whose program is `program`, each with a handle to
// wait on. Processes this user may not open (another user's) are not seen;
// the write check at the end still notices the program they hold.
std::vector<RunningCopy> FindCopies(const std::wstring& program) {
  std::vector<RunningCopy> copies;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return copies;
  const wchar_t* name = wcsrchr(program.c_str(), L'\\');
  name = name ? name + 1 : program.c_str();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (!process) {
      process =
          OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    }
    if (!process) continue;
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        SamePath(FullPath(image), program)) {
      copies.push_back({entry.th32ProcessID, process});
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return copies;
}

template <typename Table>
void AddOwnedPorts(ULONG family, DWORD pid, std::vector<int>& ports) {
  ULONG size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
  std::vector<unsigned char> buffer(size + 1024);
  size = static_cast<ULONG>(buffer.size());
  if (GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0) !=
      NO_ERROR) {
    return;
  }
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwOwningPid == pid) {
      ports.push_back(ntohs(static_cast<u_short>(table->table[i].dwLocalPort)));
    }
  }
}

// Another process's command line, read from its process record: Wine has
// no query that returns it.
std::wstring CommandLineOf(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) !=
      0) {
    return {};
  }
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
    return {};
  }
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                         parameters.CommandLine.Length, nullptr)) {
    return {};
  }
  return line;
}

// The port a companion's command line names: -port N, --port N, --port=N;
// 8088 when it names none, 0 when it cannot be read.
int PortOnCommandLine(HANDLE process) {
  const std::wstring line = CommandLineOf(process);
  if (line.empty()) return 0;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(line.c_str(), &count);
  if (!args) return 0;
  int port = kDefaultPort;
  for (int i = 1; i < count; ++i) {
    const wchar_t* name = args[i];
    if (*name++ != L'-') continue;
    if (*name == L'-') ++name;
    if (wcscmp(name, L"port") == 0 && i + 1 < count) {
      port = _wtoi(args[i + 1]);
    } else if (wcsncmp(name, L"port=", 5) == 0) {
      port = _wtoi(name + 5);
    }
  }
  LocalFree(args);
  return port;
}

// The ports to ask a copy on: those it listens on by the system's socket
// list, and the one its command line names.
std::vector<int> PortsOf(const RunningCopy& copy) {
  std::vector<int> ports;
  AddOwnedPorts<MIB_TCPTABLE_OWNER_PID>(AF_INET, copy.pid, ports);
  AddOwnedPorts<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, copy.pid, ports);
  const int named = PortOnCommandLine(copy.process);
  if (named > 0 && std::find(ports.begin(), ports.end(), named) == ports.end()) {
    ports.push_back(named);
  }
  return ports;
}

// One HTTP/1.1 exchange with 127.0.0.1:port; the whole answer, or empty.
// The Host names the loopback address and no Origin is sent, so the
// companion treats it as a caller on this computer, as it does the panel.
std::string Exchange(int port, const char* method, const char* path) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {};
  const DWORD timeout = kSocketTimeoutMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    char request[256];
    const int length = std::snprintf(request, sizeof request,
                                     "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: "
                                     "0\r\nConnection: close\r\n\r\n",
                                     method, path, port);
    if (send(s, request, length, 0) == length) {
      char chunk[4096];
      for (int got; (got = recv(s, chunk, sizeof chunk, 0)) > 0 && answer.size() < 65536;) {
        answer.append(chunk, got);
      }
    }
  }
  closesocket(s);
  return answer;
}

bool IsOK(const std::string& answer) {
  return answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.0 200", 0) == 0;
}

// Whether the port's /api/info answers as Nuvra Live: the product name, or
// (before versions named themselves) the status record's own fields.
bool IsNuvraLive(int port) {
  const std::string answer = Exchange(port, "GET", "/api/info");
  if (!IsOK(answer)) return false;
  return answer.find("\"product\":\"Nuvra Live\"") != std::string::npos ||
         (answer.find("\"obsFound\":") != std::string::npos &&
          answer.find("\"configPath\":") != std::string::npos);
}

bool AskToQuit(int port) {
  if (!IsNuvraLive(port)) return false;
  const bool asked = IsOK(Exchange(port, "POST", "/api/action/quit"));
  std::printf("asked Nuvra Live on port %d to quit: %s\n", port, asked ? "yes" : "refused");
  return asked;
}

bool CanWrite(const std::wstring& program) {
  const HANDLE file =
      CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

int Quit(const std::wstring& program) {
  const ULONGLONG deadline = GetTickCount64() + kWaitMs;
  std::vector<RunningCopy> copies = FindCopies(program);
  for (const RunningCopy& copy : copies) {
    for (const int port : PortsOf(copy)) {
      if (!AskToQuit(port)) std::printf("no Nuvra Live answers on port %d\n", port);
    }
  }
  for (const RunningCopy& copy : copies) {
    const ULONGLONG now = GetTickCount64();
    WaitForSingleObject(copy.process, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    CloseHandle(copy.process);
  }
  // Windows lets go of a program's file a moment after the process ends.
  while (!CanWrite(program)) {
    if (GetTickCount64() >= deadline) {
      std::printf("the program is still in use\n");
      return 1;
    }
    Sleep(100);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (wcscmp(argv[1], L"find") != 0 && wcscmp(argv[1], L"quit") != 0)) {
    std::fprintf(stderr, "usage: close-running find|quit PROGRAM\n");
    return 2;
  }
  const std::wstring program = FullPath(argv[2]);
  if (wcscmp(argv[1], L"find") == 0) {
    std::vector<RunningCopy> copies = FindCopies(program);
    for (const RunningCopy& copy : copies) CloseHandle(copy.process);
    return copies.empty() ? 0 : 1;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  const int status = Quit(program);
  WSACleanup();
  return status;
}
