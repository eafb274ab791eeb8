// Child processes on Windows: CreateProcessW with an explicit inheritance list, pipes and environment block.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/capture_outputs.h"
#include "platform/elevation.h"
#include "platform/os_error.h"
#include "platform/windows/handle_value.h"
#include "platform/windows/wide.h"

namespace orvane::platform {
namespace {

std::intptr_t as_value(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}
bool is_valid(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (is_valid(handle_)) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// The application's own standard handle as an inheritable duplicate, or none when it has none (a
// windowed program usually hasn't).
Result<Handle> inherited_std_handle(DWORD which) {
  HANDLE own = GetStdHandle(which);
  if (!is_valid(own)) return Handle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    // A handle that can't be duplicated (a closed console, say) is as good as none.
    return Handle();
  }
  return Handle(copy);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// The name of one "NAME=value" entry. Entries such as "=C:=C:\dir" start with "=", which belongs to the
// name.
std::wstring_view entry_name(std::wstring_view entry) {
  const size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// The application's environment with the added variables, sorted by name without regard to case as the
// system expects, in the double-NUL-terminated block form.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::wstring> entries;
  if (wchar_t* own = GetEnvironmentStringsW(); own != nullptr) {
    for (const wchar_t* p = own; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      bool replaced = false;
      for (const auto& [name, value] : added)
        replaced = replaced || same_name(entry_name(entry), to_wide(name));
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : added) entries.push_back(to_wide(name + "=" + value));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view na = entry_name(a);
    const std::wstring_view nb = entry_name(b);
    return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// The program always in quotes (a path holds no quote), then each argument by the C runtime's rules, so
// the child's parser gives back exactly the arguments we were given.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  return L"\"" + program.wstring() + L"\"" + to_wide(elevated_parameter_line(args));
}

// An attribute list that limits what the child inherits to the given handles: other inheritable handles
// that the process happens to hold (opened by libraries or other threads) stay ours.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~InheritList() {
    if (ready_) DeleteProcThreadAttributeList(list());
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  Result<LPPROC_THREAD_ATTRIBUTE_LIST> build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return std::unexpected(last_os_error());
    ready_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return std::unexpected(last_os_error());
    }
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool ready_ = false;
};

// The job of the children that end with the program. Its one handle is never closed and isn't
// inheritable, so the system closes it only when this program ends, however it ends; the job then ends
// every process in it.
Result<HANDLE> program_job() {
  static const Result<HANDLE> job = []() -> Result<HANDLE> {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return std::unexpected(last_os_error());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      const Error error = last_os_error();
      CloseHandle(created);
      return std::unexpected(error);
    }
    return created;
  }();
  return job;
}

// Puts the suspended child in the job. Under load Wine's server has been seen to refuse a process that
// is still being set up (ERROR_INTERNAL_ERROR); a few short retries give it the time it needs.
bool assign_to_job(HANDLE job, HANDLE process) {
  for (int attempt = 0;; ++attempt) {
    if (AssignProcessToJobObject(job, process)) return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) return false;
    Sleep(20);
  }
}

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (is_valid(as_handle(handle_))) CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (is_valid(as_handle(handle_))) CloseHandle(as_handle(handle_));
}

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(as_handle(handle_), buffer, chunk, &n, nullptr)) return static_cast<std::size_t>(n);
  // An anonymous pipe reports its closed writing end as a broken pipe: that is the end of the stream.
  if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
  return std::unexpected(last_os_error());
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle child_in;
  Handle child_out;
  Handle child_err;
  Handle out_read;
  Handle err_read;

  if (options.null_stdin) {
    child_in = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!is_valid(child_in.get())) return std::unexpected(last_os_error());
  } else {
    child_in = TRY(inherited_std_handle(STD_INPUT_HANDLE));
  }
  if (options.pipe_output) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_os_error());
    out_read = Handle(read_end);
    child_out = Handle(write_end);
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_os_error());
    err_read = Handle(read_end);
    child_err = Handle(write_end);
    // Our read ends must not be inherited, or the child would keep its own pipe open and we'd never see
    // the end of the stream.
    if (!SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0)) {
      return std::unexpected(last_os_error());
    }
  } else if (options.null_output) {
    for (Handle* handle : {&child_out, &child_err}) {
      *handle = Handle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
      if (!is_valid(handle->get())) return std::unexpected(last_os_error());
    }
  } else {
    child_out = TRY(inherited_std_handle(STD_OUTPUT_HANDLE));
    child_err = TRY(inherited_std_handle(STD_ERROR_HANDLE));
  }

  std::vector<HANDLE> inherited;
  for (HANDLE h : {child_in.get(), child_out.get(), child_err.get()}) {
    if (is_valid(h) && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
      inherited.push_back(h);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in.get();
  startup.StartupInfo.hStdOutput = child_out.get();
  startup.StartupInfo.hStdError = child_err.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (options.no_window) flags |= CREATE_NO_WINDOW;
  const HANDLE job = TRY(options.end_with_program ? program_job() : Result<HANDLE>(nullptr));
  // Joined to the job before it runs a single instruction, so nothing it starts escapes the job either.
  if (job != nullptr) flags |= CREATE_SUSPENDED;

  InheritList inherit_list(inherited);
  if (!inherited.empty()) {
    startup.lpAttributeList = TRY(inherit_list.build());
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring line = command_line(options.program, options.args);
  std::wstring env;
  if (!options.added_env.empty()) env = environment_block(options.added_env);
  PROCESS_INFORMATION info{};
  const std::wstring program = options.program.wstring();
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                      env.empty() ? nullptr : env.data(), nullptr, &startup.StartupInfo, &info)) {
    return std::unexpected(last_os_error());
  }
  if (job != nullptr) {
    if (!assign_to_job(job, info.hProcess)) {
      // A core that wouldn't end with us isn't started at all.
      const Error error = last_os_error();
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
      return std::unexpected(error);
    }
    ResumeThread(info.hThread);
  }

  ChildProcess child;
  child.pid_ = info.dwProcessId;
  child.process_ = as_value(info.hProcess);
  child.thread_ = as_value(info.hThread);
  if (options.pipe_output) {
    child.stdout_.emplace(as_value(out_read.release()));
    child.stderr_.emplace(as_value(err_read.release()));
  }
  // The child's ends close here: the child holds the only copies now.
  return child;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() noexcept {
  stdout_.reset();
  stderr_.reset();
  // Closing the handles leaves the process running; the system forgets it once it ends.
  if (is_valid(as_handle(process_))) CloseHandle(as_handle(process_));
  if (is_valid(as_handle(thread_))) CloseHandle(as_handle(thread_));
  process_ = -1;
  thread_ = -1;
  pid_ = 0;
}

Result<bool> ChildProcess::try_wait() {
  switch (WaitForSingleObject(as_handle(process_), 0)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      return std::unexpected(last_os_error());
  }
}

Result<void> ChildProcess::kill() {
  if (TerminateProcess(as_handle(process_), 1)) return {};
  const Error error = last_os_error();
  // Terminating a process that has already ended is refused with access denied; it counts as
  // terminated all the same.
  if (WaitForSingleObject(as_handle(process_), 0) == WAIT_OBJECT_0) return {};
  return std::unexpected(error);
}

Result<std::int32_t> ChildProcess::wait() {
  if (WaitForSingleObject(as_handle(process_), INFINITE) != WAIT_OBJECT_0)
    return std::unexpected(last_os_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(as_handle(process_), &code)) return std::unexpected(last_os_error());
  return static_cast<std::int32_t>(code);
}

std::string_view executable_suffix() {
  return ".exe";
}

Result<void> read_both_outputs(ChildProcess& child, PipeReader& out, PipeReader& err, CapturedRun& run) {
  // Anonymous pipes can't be waited on together, so standard error drains on a thread of its own while
  // this one reads standard output; a child that fills one pipe can't block the other.
  auto drain = [](PipeReader& reader, std::string& sink) {
    char buffer[8192];
    for (;;) {
      auto n = reader.read(buffer, sizeof buffer);
      if (!n || *n == 0) return;
      sink.append(buffer, *n);
    }
  };
  std::thread err_thread;
  try {
    err_thread = std::thread(drain, std::ref(err), std::ref(run.stderr_bytes));
  } catch (const std::system_error& e) {
    (void)child.kill();
    return fail(e.what());
  }
  drain(out, run.stdout_bytes);
  err_thread.join();
  return {};
}

}  // namespace orvane::platform
