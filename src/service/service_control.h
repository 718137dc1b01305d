// Creating and removing the service in the Service Control Manager, for the
// rigtap command (which passes its own words for the name and the program).
#pragma once

#include <string>
#include <vector>

namespace rigtap::service {

// Creates the service `name`, started at boot and again after a failure,
// whose command line is this executable with `run_arguments`. Says what it
// did, or one line why not, and answers the exit code.
int InstallService(const std::wstring& name,
                   const std::vector<std::wstring>& run_arguments);

// Stops the service `name` when it runs, waits until it has, and removes it.
int UninstallService(const std::wstring& name);

}  // namespace rigtap::service
