#include "core/diagnosis.h"

#include <cstdio>

#include "contract/sensor_bridge.h"
#include "core/failure.h"

namespace rigtap::core {
namespace {

using monitor::kEntryPoints;

const monitor::EntryPoint* EntryPointOf(uint16_t ordinal) {
  for (const monitor::EntryPoint& entry_point : kEntryPoints) {
    if (entry_point.ordinal == ordinal) return &entry_point;
  }
  return nullptr;
}

// "564 (LibStart)", "564 (LibStart) and 871 (LibGetReading)", "a, b and c".
std::string OrdinalList(const std::vector<uint16_t>& ordinals) {
  std::string list;
  for (size_t i = 0; i < ordinals.size(); ++i) {
    if (i > 0) list += i + 1 == ordinals.size() ? " and " : ", ";
    list += std::to_string(ordinals[i]);
    if (const monitor::EntryPoint* entry_point = EntryPointOf(ordinals[i])) {
      list.append(" (").append(entry_point->name).append(")");
    }
  }
  return list;
}

bool LacksOneToStart(const std::vector<uint16_t>& ordinals) {
  for (const uint16_t ordinal : ordinals) {
    const monitor::EntryPoint* entry_point = EntryPointOf(ordinal);
    if (entry_point == nullptr || entry_point->needed_to_start) return true;
  }
  return false;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// "SensorBridge64.dll → helper.dll → missingdep.dll; " for a chain of more
// than one step, which the name of the DLL at fault alone would not tell.
std::string ChainText(const std::vector<std::string>& chain, size_t shortest) {
  if (chain.size() <= shortest) return {};
  std::string text;
  for (const std::string& name : chain) {
    if (!text.empty()) text += " \u2192 ";
    text += name;
  }
  return text + "; ";
}

// A file, or a DLL it imports, built for another machine.
void ExplainWrongMachine(Diagnosis& diagnosis, const std::string& file) {
  const std::vector<std::string>& chain = diagnosis.dependency_chain;
  const std::string machines = "built for " + diagnosis.wrong_machine +
                               ", not for " + diagnosis.own_machine +
                               " like this process";
  diagnosis.code = kLoadFailed;
  diagnosis.message =
      file + " does not load: " +
      (chain.size() < 2
           ? "it is " + machines
           : "a library it needs, " + chain.back() + ", is " + machines) +
      " (" + ChainText(chain, 1) + diagnosis.load_error + ")";
}

}  // namespace

void Explain(Diagnosis& diagnosis, std::optional<StartOutcome> start) {
  if (!diagnosis.found) {
    std::string tried;
    for (const LibraryPlace& place : diagnosis.places) {
      if (!tried.empty()) tried += ", then ";
      tried += place.path;
    }
    diagnosis.code = kNoLibrary;
    diagnosis.message =
        "no monitoring library: tried " + tried +
        (diagnosis.places.size() > 1 ? "; none exists" : "; it does not exist");
    return;
  }
  const std::string& file = diagnosis.places.at(*diagnosis.found).path;
  if (!diagnosis.wrong_machine.empty()) {
    ExplainWrongMachine(diagnosis, file);
    return;
  }
  if (diagnosis.missing_dependency) {
    const std::string& dependency = *diagnosis.missing_dependency;
    diagnosis.code = kDependencyMissing;
    diagnosis.message =
        file + " does not load: a library it needs" +
        (dependency.empty() ? std::string() : ", " + dependency + ",") +
        " is missing (" + ChainText(diagnosis.dependency_chain, 2) +
        diagnosis.load_error + ")";
    return;
  }
  if (!diagnosis.load_error.empty()) {
    diagnosis.code = kLoadFailed;
    diagnosis.message = file + " does not load: " + diagnosis.load_error;
    return;
  }
  const std::vector<uint16_t>& missing = diagnosis.missing_ordinals;
  if (LacksOneToStart(missing)) {
    diagnosis.code = kEntryPointMissing;
    diagnosis.message = file + " loads but lacks the entry point" +
                        (missing.size() > 1 ? "s " : " ") +
                        OrdinalList(missing);
    return;
  }
  const std::string has = missing.empty()
                              ? " loads and has every entry point"
                              : " loads and has every entry point a start "
                                "needs";
  if (!start) {
    diagnosis.message = file + has;
  } else if (start->started) {
    diagnosis.message = file + has + ", and it started";
  } else {
    diagnosis.code = kStartRefused;
    const std::string argument = Hex(start->start_argument);
    const std::optional<int32_t> result = diagnosis.start_result;
    if (result && *result != 0) {
      diagnosis.message = file + has + ", but its start returned " +
                          std::to_string(*result) + " for the start argument " +
                          argument;
    } else {
      diagnosis.message =
          file + has + ", but its start refused the start argument " +
          argument +
          (result ? " (asked again, it started, and was stopped)" : "");
    }
  }
}

namespace {

// The library's own answer to a start the caller saw refused; none when
// the file lacks what a start needs.
std::optional<int32_t> StartAgain(LibraryHandle library, uint32_t argument) {
  const auto start = reinterpret_cast<monitor::LibStartFn>(
      FindEntryPoint(library, monitor::kLibStartOrdinal));
  const auto stop = reinterpret_cast<monitor::LibStopFn>(
      FindEntryPoint(library, monitor::kLibStopOrdinal));
  if (start == nullptr || stop == nullptr) return std::nullopt;
  const int32_t result = start(argument);
  if (result == 0) stop();
  return result;
}

}  // namespace

Diagnosis DiagnoseMonitoringLibrary(std::optional<StartOutcome> start) {
  LibraryProbe probe = ProbeMonitoringLibrary();
  Diagnosis diagnosis;
  diagnosis.places = std::move(probe.places);
  diagnosis.found = probe.found;
  diagnosis.load_error = std::move(probe.load_error);
  diagnosis.missing_dependency = std::move(probe.missing_dependency);
  diagnosis.dependency_chain = std::move(probe.dependency_chain);
  diagnosis.wrong_machine = std::move(probe.wrong_machine);
  diagnosis.own_machine = std::move(probe.own_machine);
  if (probe.library != nullptr) {
    for (const monitor::EntryPoint& entry_point : kEntryPoints) {
      if (FindEntryPoint(probe.library, entry_point.ordinal) == nullptr) {
        diagnosis.missing_ordinals.push_back(entry_point.ordinal);
      }
    }
    if (start && !start->started && start->ask_again &&
        !LacksOneToStart(diagnosis.missing_ordinals)) {
      diagnosis.start_result = StartAgain(probe.library, start->start_argument);
    }
    ReleaseLibrary(probe.library);
  } else if (diagnosis.found && diagnosis.load_error.empty()) {
    // A loader that failed without a word still failed.
    diagnosis.load_error = "the system loader gave no reason";
  }
  Explain(diagnosis, start);
  return diagnosis;
}

}  // namespace rigtap::core
