#include <shlobj.h>
#include <windows.h>

#include <memory>
#include <mutex>
#include <thread>

#include "core/windows_text.h"
#include "service/command_line.h"
#include "service/host_output.h"
#include "service/rotating_log.h"
#include "service/service_run.h"

namespace rigtap::service {
namespace {

using core::Utf8;

// A log file of at most 10 MiB, and three before it.
constexpr uint64_t kLogBytes = 10u << 20;
constexpr int kLogsKept = 3;
// How long a stop waits for the program after its Ctrl-C: past the bound
// within which rigtap serve waits for a library that does not return.
constexpr DWORD kStopBoundMs = 30000;
constexpr DWORD kCheckpointMs = 1000;
// A program that ends by itself ends the service with an error, so that the
// recovery actions restart it; one that exits 0 says no number of its own.
constexpr DWORD kEndedUnasked = ERROR_PROCESS_ABORTED;

// What the Service Control Manager's callbacks share; they carry no context
// of their own into ServiceMain.
struct ServiceState {
  RunOptions options;
  std::mutex mutex;
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{};
  HANDLE stop_requested = nullptr;
};
ServiceState* service = nullptr;

void Report(DWORD state, DWORD wait_hint = 0) {
  std::lock_guard<std::mutex> lock(service->mutex);
  SERVICE_STATUS& status = service->status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
                               : 0;
  status.dwWaitHint = wait_hint;
  const bool pending =
      state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  SetServiceStatus(service->handle, &status);
}

void ReportStopped(DWORD exit_code, bool asked) {
  std::lock_guard<std::mutex> lock(service->mutex);
  SERVICE_STATUS& status = service->status;
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwControlsAccepted = 0;
  status.dwCheckPoint = 0;
  status.dwWaitHint = 0;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwServiceSpecificExitCode = 0;
  if (exit_code != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
  } else if (!asked) {
    status.dwWin32ExitCode = kEndedUnasked;
  }
  SetServiceStatus(service->handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, kStopBoundMs);
      SetEvent(service->stop_requested);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// %ProgramData%\rigtap\NAME.log, its folder made.
std::wstring LogPath(const std::wstring& name) {
  wchar_t data[MAX_PATH] = {};
  if (FAILED(
          SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, data))) {
    return {};
  }
  const std::wstring folder = std::wstring(data) + L"\\rigtap";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\" + name + L".log";
}

BOOL WINAPI IgnoreConsoleEvent(DWORD) { return TRUE; }

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// The running program: in a job that ends it with the host, its output
// into the log through a pipe that a thread of the host drains.
struct Program {
  Handle process;
  Handle job;
  Handle output;
  std::thread reader;
};

void Drain(HANDLE output, RotatingLog* log) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(output, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    log->Write(std::string_view(buffer, read));
  }
}

bool Start(const RunOptions& options, RotatingLog& log, Program& program) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  Handle write_end;
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherited,
                           OPEN_EXISTING, 0, nullptr));
  if (!CreatePipe(program.output.out(), write_end.out(), &inherited, 0)) {
    log.Line("cannot make the pipe for the program's output: " +
             core::SystemErrorText(GetLastError()));
    return false;
  }
  SetHandleInformation(program.output.get(), HANDLE_FLAG_INHERIT, 0);
  // Without the job the program still runs; it is only not ended with the
  // host.
  *program.job.out() = CreateJobObjectW(nullptr, nullptr);
  if (program.job.get() == nullptr) {
    log.Line("no job to end the program with the host: " +
             core::SystemErrorText(GetLastError()));
  } else {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(program.job.get(),
                            JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
  }
  for (const std::wstring& setting : options.environment) {
    const size_t equals = setting.find(L'=');
    SetEnvironmentVariableW(setting.substr(0, equals).c_str(),
                            setting.substr(equals + 1).c_str());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  PROCESS_INFORMATION started{};
  std::wstring command_line = JoinedCommandLine(options.command);
  // Suspended until it is in the job; on the host's console, where the
  // host's Ctrl-C reaches it.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      options.folder.c_str(), &startup, &started)) {
    log.Line("cannot start " + Utf8(command_line) + ": " +
             core::SystemErrorText(GetLastError()));
    return false;
  }
  *program.process.out() = started.hProcess;
  if (program.job.get() != nullptr &&
      !AssignProcessToJobObject(program.job.get(), started.hProcess)) {
    log.Line("the program is not in the job that ends it with the host: " +
             core::SystemErrorText(GetLastError()));
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  write_end.Close();
  program.reader = std::thread(Drain, program.output.get(), &log);
  return true;
}

// Ctrl-C on the console, as when someone presses it where the program runs,
// then a bounded wait; past it the program is ended. Answers whether it
// stopped by itself.
bool Stop(Program& program, RotatingLog& log) {
  log.Line("stopping: Ctrl-C to the program");
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  for (DWORD waited = 0; waited < kStopBoundMs; waited += kCheckpointMs) {
    if (WaitForSingleObject(program.process.get(), kCheckpointMs) ==
        WAIT_OBJECT_0) {
      return true;
    }
    Report(SERVICE_STOP_PENDING, kStopBoundMs - waited);
  }
  log.Line("the program did not stop within " +
           std::to_string(kStopBoundMs / 1000) + " s: ended");
  TerminateProcess(program.process.get(), ERROR_PROCESS_ABORTED);
  WaitForSingleObject(program.process.get(), INFINITE);
  return false;
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  const std::wstring name = argc > 0 ? argv[0] : L"rigtap";
  service->handle =
      RegisterServiceCtrlHandlerExW(name.c_str(), Control, nullptr);
  if (service->handle == nullptr) return;
  Report(SERVICE_START_PENDING, 10000);
  RotatingLog log(LogPath(name), kLogBytes, kLogsKept);
  log.Open();
  // Made here, where a failure reaches the log: no stop comes before the
  // service reports that it runs. Without it the wait for the program would
  // fail at once, as if the program had ended.
  service->stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (service->stop_requested == nullptr) {
    log.Line("cannot make the event that a stop sets: " +
             core::SystemErrorText(GetLastError()));
    ReportStopped(1, false);
    return;
  }
  // A console of the service's own, shared with the program alone, for the
  // Ctrl-C that stops it.
  FreeConsole();
  AllocConsole();
  if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
  SetConsoleCtrlHandler(IgnoreConsoleEvent, TRUE);
  log.Line("starting " + Utf8(JoinedCommandLine(service->options.command)) +
           " in " + Utf8(service->options.folder));
  Program program;
  if (!Start(service->options, log, program)) {
    ReportStopped(1, false);
    return;
  }
  Report(SERVICE_RUNNING);
  HANDLE waits[] = {program.process.get(), service->stop_requested};
  const bool asked =
      WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
  const bool stopped_itself = !asked || Stop(program, log);
  DWORD code = 1;
  GetExitCodeProcess(program.process.get(), &code);
  // The pipe ends with the program (nothing else holds its write end).
  program.reader.join();
  log.Line("the program exited with code " + std::to_string(code) +
           (asked ? "" : " without being asked to stop"));
  // A stop asked for is no failure to recover from, though the program had
  // to be ended: the log says so.
  ReportStopped(stopped_itself ? code : 0, asked);
}

}  // namespace

int RunService(RunOptions options) {
  static ServiceState state;
  state.options = std::move(options);
  service = &state;
  // The name is ignored for a service of its own process.
  wchar_t any_name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{any_name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD error = GetLastError();
    SayLine(STD_ERROR_HANDLE,
            error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                ? L"rigtap-service: only the Service Control Manager runs "
                  L"this; rigtap service install makes a service of it"
                : L"rigtap-service: " + SystemError(error));
    return 1;
  }
  return 0;
}

}  // namespace rigtap::service
