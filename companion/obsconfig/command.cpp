#include "companion/obsconfig/command.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#endif

#include "companion/base/format.h"

namespace nuvra::obsconfig {

namespace {

// Hands a program's output on line by line, as it arrives, without the line
// ends.
class LineSplitter {
 public:
  explicit LineSplitter(LineWatch watch) : watch_(std::move(watch)) {}

  void Add(std::string_view data) {
    for (char c : data) {
      if (c != '\n') {
        pending_.push_back(c);
        continue;
      }
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      watch_(pending_);
      pending_.clear();
    }
  }
  void Finish() {
    if (!pending_.empty()) watch_(pending_);
    pending_.clear();
  }

 private:
  LineWatch watch_;
  std::string pending_;
};

}  // namespace

#ifndef _WIN32

extern "C" char** environ;

namespace {

Error SpawnError(const Command& command, int err) {
  return Errorf("start %s: %w", command.program, Error::FromErrno(err));
}

std::vector<char*> Argv(const Command& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t* Attr() { return &attr_; }
  posix_spawn_file_actions_t* Actions() { return &actions_; }

  int Prepare(const Command& command, short flags) {
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    // macOS has no pipe2(); this keeps our other descriptors out of the child.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    if (int err = posix_spawnattr_setflags(&attr_, flags)) return err;
    if (int err = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) {
      return err;
    }
    if (!command.dir.empty()) {
      return posix_spawn_file_actions_addchdir_np(&actions_, command.dir.c_str());
    }
    return 0;
  }

  // The child gets standard input, output and error and nothing else, even a
  // descriptor some library opened without close-on-exec: a socket OBS
  // inherited would keep our port held for as long as OBS runs. Added after
  // the standard descriptors are in place, since the actions run in order.
  int CloseTheRest() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#else
    // Elsewhere POSIX_SPAWN_CLOEXEC_DEFAULT (macOS) or our own close-on-exec
    // marks have to do.
    return 0;
#endif
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

int OpenPipe(int fds[2]) {
#ifdef __APPLE__
  if (pipe(fds) != 0) return errno;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#else
  // Close-on-exec, so commands started at the same time by other threads do
  // not inherit our end and keep the pipe open.
  return pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
#endif
}

int ExitStatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

}  // namespace

Result<CommandOutcome> Run(const Command& command) {
  int fds[2];
  if (int err = OpenPipe(fds)) return Errorf("pipe: %w", Error::FromErrno(err));
  SpawnSetup setup;
  int err = setup.Prepare(command, 0);
  if (!err) err = posix_spawn_file_actions_adddup2(setup.Actions(), fds[1], 1);
  if (!err) err = posix_spawn_file_actions_addopen(setup.Actions(), 2, "/dev/null", O_WRONLY, 0);
  if (!err) err = setup.CloseTheRest();
  pid_t pid = -1;
  std::vector<char*> argv = Argv(command);
  if (!err) err = posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ);
  close(fds[1]);
  if (err) {
    close(fds[0]);
    return SpawnError(command, err);
  }

  CommandOutcome outcome;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);

  int waitStatus = 0;
  while (waitpid(pid, &waitStatus, 0) < 0) {
    if (errno != EINTR) return Errorf("wait for %s: %w", command.program, Error::FromErrno());
  }
  outcome.exitStatus = ExitStatusOf(waitStatus);
  return outcome;
}

std::string ConsoleTextToUtf8(std::string_view text) { return std::string(text); }

Result<void> Start(const Command& command, EndWatch ended, LineWatch output) {
  int fds[2] = {-1, -1};
  if (output) {
    if (int err = OpenPipe(fds)) return Errorf("pipe: %w", Error::FromErrno(err));
  }
  SpawnSetup setup;
  // A session of its own: closing the terminal or pressing Ctrl+C there ends
  // only us, never the program we started.
#ifdef POSIX_SPAWN_SETSID
  short flags = POSIX_SPAWN_SETSID;
#else
  short flags = POSIX_SPAWN_SETPGROUP;
#endif
  int err = setup.Prepare(command, flags);
  if (!err) {
    err = output ? posix_spawn_file_actions_adddup2(setup.Actions(), fds[1], 1)
                 : posix_spawn_file_actions_addopen(setup.Actions(), 1, "/dev/null", O_WRONLY, 0);
  }
  if (!err) err = posix_spawn_file_actions_adddup2(setup.Actions(), 1, 2);
  if (!err) err = setup.CloseTheRest();
  pid_t pid = -1;
  std::vector<char*> argv = Argv(command);
  if (!err) err = posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ);
  if (output) close(fds[1]);
  if (err) {
    if (output) close(fds[0]);
    return SpawnError(command, err);
  }
  // Nobody waits for the program, but its exit status must still be
  // collected, or it would stay a zombie for as long as we run.
  std::thread([pid, readEnd = fds[0], ended = std::move(ended), output = std::move(output)] {
    if (output) {
      LineSplitter lines(output);
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(readEnd, buffer, sizeof buffer);
        if (n > 0) {
          lines.Add(std::string_view(buffer, static_cast<size_t>(n)));
        } else if (n == 0 || errno != EINTR) {
          break;
        }
      }
      lines.Finish();
      close(readEnd);
    }
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0) {
      if (errno != EINTR) return;
    }
    if (ended) ended(ExitStatusOf(waitStatus));
  }).detach();
  return {};
}

#else  // _WIN32

namespace {

std::wstring Wide(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

// One argument quoted the way the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring CommandLine(const Command& command) {
  std::wstring line = QuoteArgument(Wide(command.program));
  for (const std::string& arg : command.args) line += L" " + QuoteArgument(Wide(arg));
  return line;
}

Error LastError(std::string_view what, const Command& command) {
  std::error_code code(static_cast<int>(GetLastError()), std::system_category());
  return Errorf("%s %s: %w", what, command.program, Error::FromCode(code));
}

HANDLE OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

// A process attribute list naming the only handles a child may inherit. With
// handle inheritance on, Windows would otherwise hand the child every
// inheritable handle we hold, sockets included: OBS started by us would keep
// our listening port after we quit.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    std::erase_if(handles_, [](HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; });
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  // Null when the list could not be made; the child then inherits nothing.
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }
  bool Empty() const { return handles_.empty(); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the command with the given standard handles; the caller owns `info`.
Result<void> Spawn(const Command& command, HANDLE out, HANDLE err, DWORD flags,
                   PROCESS_INFORMATION& info) {
  HANDLE in = OpenNul(GENERIC_READ);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  InheritOnly inherit({in, out, err});
  const BOOL inheritHandles = inherit.List() && !inherit.Empty();
  if (inheritHandles) {
    startup.lpAttributeList = inherit.List();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  std::wstring line = CommandLine(command);
  std::wstring dir = Wide(command.dir);
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles, flags, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info);
  Result<void> result = ok ? Result<void>() : Result<void>(LastError("start", command));
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  return result;
}

}  // namespace

Result<CommandOutcome> Run(const Command& command) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return LastError("pipe for", command);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = OpenNul(GENERIC_WRITE);
  PROCESS_INFORMATION info{};
  Result<void> started = Spawn(command, writeEnd, nul, CREATE_NO_WINDOW, info);
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(readEnd);
    return started.error();
  }

  CommandOutcome outcome;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
    outcome.output.append(buffer, n);
  CloseHandle(readEnd);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  outcome.exitStatus = static_cast<int>(code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return outcome;
}

std::string ConsoleTextToUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wideLength = MultiByteToWideChar(CP_OEMCP, 0, text.data(), size, nullptr, 0);
  if (wideLength <= 0) return std::string(text);
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, text.data(), size, wide.data(), wideLength);
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

Result<void> Start(const Command& command, EndWatch ended, LineWatch output) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return LastError("pipe for", command);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE out = output ? writeEnd : OpenNul(GENERIC_WRITE);
  PROCESS_INFORMATION info{};
  Result<void> started =
      Spawn(command, out, out, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, info);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    if (readEnd) CloseHandle(readEnd);
    return started;
  }
  // Windows keeps no zombies: closing our handles lets the process go when it exits.
  CloseHandle(info.hThread);
  if (!ended && !output) {
    CloseHandle(info.hProcess);
    return {};
  }
  std::thread([process = info.hProcess, readEnd, ended = std::move(ended),
               output = std::move(output)] {
    if (output) {
      LineSplitter lines([&output](std::string_view line) { output(ConsoleTextToUtf8(line)); });
      char buffer[4096];
      DWORD n = 0;
      while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        lines.Add(std::string_view(buffer, n));
      lines.Finish();
      CloseHandle(readEnd);
    }
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (ended) ended(static_cast<int>(code));
  }).detach();
  return {};
}

#endif

}  // namespace nuvra::obsconfig
