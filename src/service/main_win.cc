// rigtap-service: the Windows service host of `rigtap service`.
//
//   rigtap-service install NAME FOLDER [--env NAME=VALUE]... -- PROGRAM
//   [ARG...] rigtap-service uninstall NAME rigtap-service run FOLDER [--env
//   NAME=VALUE]... -- PROGRAM [ARG...]
//
// install makes the service NAME whose command line is this executable's
// `run` with the rest; `run` is what the Service Control Manager starts.
#include <windows.h>

#include <string>
#include <vector>

#include "service/host_output.h"
#include "service/service_control.h"
#include "service/service_run.h"

namespace {

using rigtap::service::RunOptions;

int Usage() {
  rigtap::service::SayLine(
      STD_ERROR_HANDLE,
      L"usage: rigtap-service install NAME FOLDER [--env NAME=VALUE]... -- "
      L"PROGRAM [ARG...] | uninstall NAME | run FOLDER [--env "
      L"NAME=VALUE]... -- PROGRAM [ARG...]");
  return 2;
}

// FOLDER [--env NAME=VALUE]... -- PROGRAM [ARG...], from argv[first].
bool ReadRunOptions(int argc, wchar_t** argv, int first, RunOptions& options) {
  if (first >= argc) return false;
  options.folder = argv[first];
  int i = first + 1;
  for (; i + 1 < argc && std::wstring(argv[i]) == L"--env"; i += 2) {
    const std::wstring setting = argv[i + 1];
    if (setting.find(L'=') == std::wstring::npos || setting.front() == L'=') {
      return false;
    }
    options.environment.push_back(setting);
  }
  if (i >= argc || std::wstring(argv[i]) != L"--") return false;
  options.command.assign(argv + i + 1, argv + argc);
  return !options.command.empty();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring action = argc > 1 ? argv[1] : L"";
  RunOptions options;
  if (action == L"run" && ReadRunOptions(argc, argv, 2, options)) {
    return rigtap::service::RunService(std::move(options));
  }
  if (action == L"install" && argc > 2 &&
      ReadRunOptions(argc, argv, 3, options)) {
    // Stored as given, for the run that reads them back.
    return rigtap::service::InstallService(
        argv[2], std::vector<std::wstring>(argv + 3, argv + argc));
  }
  if (action == L"uninstall" && argc == 3) {
    return rigtap::service::UninstallService(argv[2]);
  }
  return Usage();
}
