// Why the monitoring library does not start, from the search, the system
// loader and the library's entry points, without ever starting it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library_loader.h"

namespace rigtap::core {

struct Diagnosis {
  // One of the codes of failure.h for the reason found; null when none is.
  const char* code = nullptr;
  // One line for people, naming the file once.
  std::string message;
  // What was found, for callers that show more than the message.
  std::vector<LibraryPlace> places;
  std::optional<size_t> found;
  std::string load_error;
  std::optional<std::string> missing_dependency;
  // As the probe found them (LibraryProbe).
  std::vector<std::string> dependency_chain;
  std::string wrong_machine;
  std::string own_machine;
  // Ordinals of the seven entry points that the file lacks.
  std::vector<uint16_t> missing_ordinals;
  // What the library's start returned when asked again about a start the
  // caller saw refused.
  std::optional<int32_t> start_result;
};

// What an init of the library gave, when the caller knows: it started, or
// it did not with this start argument; and whether a refused start may be
// asked again for the library's own return code.
struct StartOutcome {
  bool started;
  uint32_t start_argument;
  bool ask_again = false;
};

// Probes the places of the search and the file found (ProbeMonitoringLibrary),
// lists the entry points it lacks, gives back what it loaded, and explains.
// Told of a refused start that it may ask again, it calls the library's
// start once more with the same argument, for its return code, and stops the
// library again when that start succeeds: the library is left as the caller
// saw it.
Diagnosis DiagnoseMonitoringLibrary(std::optional<StartOutcome> start);

// Sets code and message from the facts found.
void Explain(Diagnosis& diagnosis, std::optional<StartOutcome> start);

}  // namespace rigtap::core
