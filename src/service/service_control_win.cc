#include <windows.h>

#include "core/windows_text.h"
#include "service/command_line.h"
#include "service/host_output.h"
#include "service/service_control.h"

namespace rigtap::service {
namespace {

// How long an uninstall waits for a running service to stop: longer than
// the host gives the program it runs.
constexpr DWORD kStopWaitMs = 60000;
constexpr DWORD kStopPollMs = 250;

// Restarts after a failure: twice soon, then a minute after each; a day
// without one counts afresh.
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
SC_ACTION kRestarts[] = {{SC_ACTION_RESTART, 5000},
                         {SC_ACTION_RESTART, 5000},
                         {SC_ACTION_RESTART, 60000}};

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

int Fail(const std::wstring& line) {
  SayLine(STD_ERROR_HANDLE, L"rigtap: " + line);
  return 1;
}

// Why the Service Control Manager refused, in the command's words.
std::wstring Refusal(const std::wstring& name, DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return L"changing services needs an administrator: run it from a "
             L"prompt opened with \"Run as administrator\"";
    case ERROR_SERVICE_EXISTS:
    case ERROR_DUPLICATE_SERVICE_NAME:
      return L"a service named " + name +
             L" exists already (rigtap service uninstall --name " + name +
             L" removes it)";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return L"there is no service named " + name;
    default:
      return SystemError(error);
  }
}

// Recovery is a comfort: a Service Control Manager without it still runs
// the service, so a refusal is told, not fatal.
void SetRecovery(SC_HANDLE service, const std::wstring& name) {
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = kFailureResetSeconds;
  actions.cActions = sizeof kRestarts / sizeof kRestarts[0];
  actions.lpsaActions = kRestarts;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS,
                             &actions)) {
    SayLine(STD_ERROR_HANDLE, L"rigtap: warning: " + name +
                                  L" is not set to restart after a failure (" +
                                  SystemError(GetLastError()) + L")");
    return;
  }
  // Also when the program exits with an error of its own, not only when the
  // host crashes (Wine knows only the latter).
  SERVICE_FAILURE_ACTIONS_FLAG on_errors{TRUE};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                             &on_errors)) {
    SayLine(STD_ERROR_HANDLE,
            L"rigtap: warning: " + name +
                L" is restarted when its host crashes, not when rigtap serve "
                L"exits with an error (" +
                SystemError(GetLastError()) + L")");
  }
}

bool WaitUntilStopped(SC_HANDLE service) {
  for (DWORD waited = 0; waited < kStopWaitMs; waited += kStopPollMs) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    Sleep(kStopPollMs);
  }
  return false;
}

}  // namespace

int InstallService(const std::wstring& name,
                   const std::vector<std::wstring>& run_arguments) {
  ServiceHandle manager(
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) return Fail(Refusal(name, GetLastError()));
  const std::wstring own_path = core::ExecutablePath();
  if (own_path.empty()) {
    return Fail(
        L"cannot tell this program's own path, which the service "
        L"would run (" +
        SystemError(GetLastError()) + L")");
  }
  std::vector<std::wstring> command{own_path, L"run"};
  command.insert(command.end(), run_arguments.begin(), run_arguments.end());
  const std::wstring binary_path = JoinedCommandLine(command);
  const std::wstring display_name = name == L"rigtap"
                                        ? L"rigtap exporter"
                                        : L"rigtap exporter (" + name + L")";
  ServiceHandle service(CreateServiceW(
      manager.get(), name.c_str(), display_name.c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return Fail(Refusal(name, GetLastError()));
  std::wstring about =
      L"Serves this machine's sensor readings for Prometheus (rigtap serve)";
  SERVICE_DESCRIPTIONW description{about.data()};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION,
                        &description);
  SetRecovery(service.get(), name);
  SayLine(STD_OUTPUT_HANDLE, L"rigtap: installed the service " + name +
                                 L", started at boot; net start " + name +
                                 L" starts it now");
  return 0;
}

int UninstallService(const std::wstring& name) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Fail(Refusal(name, GetLastError()));
  ServiceHandle service(
      OpenServiceW(manager.get(), name.c_str(),
                   SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) return Fail(Refusal(name, GetLastError()));
  SERVICE_STATUS status{};
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    SayLine(STD_OUTPUT_HANDLE, L"rigtap: stopping the service " + name);
    if (!WaitUntilStopped(service.get())) {
      return Fail(L"the service " + name + L" did not stop within " +
                  std::to_wstring(kStopWaitMs / 1000) +
                  L" s; it is left installed");
    }
  } else if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    return Fail(Refusal(name, GetLastError()));
  }
  if (!DeleteService(service.get())) return Fail(Refusal(name, GetLastError()));
  SayLine(STD_OUTPUT_HANDLE, L"rigtap: removed the service " + name);
  return 0;
}

}  // namespace rigtap::service
