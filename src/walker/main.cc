// rigtap-walker: the monitoring library in a process of its own, so that a
// library that crashes, aborts or hangs costs a walk, not the program that
// reads it. It answers one request at a time from its standard input on its
// standard output (walker/frames.h): start, status text, details text, units
// text, why a start refused and stop, through the same core as the addon.
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/binding.h"
#include "core/details_fetch.h"
#include "core/diagnosis.h"
#include "core/entry_points.h"
#include "core/failure.h"
#include "core/library_loader.h"
#include "core/status_walk.h"
#include "core/text_walk.h"
#include "core/units_walk.h"
#include "walker/frames.h"
#include "walker/io.h"

namespace rigtap::walker {
namespace {

struct Answer {
  char outcome;
  std::string text;
};

Answer Failed(const char* code, const std::string& message) {
  return {kFailed, std::string(code) + '\n' + message};
}

uint32_t StartArgumentOf(const std::string& request) {
  if (request.size() < 5) return 0;
  const auto byte = [&request](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(request[i]));
  };
  return byte(1) | byte(2) << 8 | byte(3) << 16 | byte(4) << 24;
}

class Walker {
 public:
  Answer Handle(const std::string& request) {
    const char call = request[0];
    if (call == kInit) {
      if (request.size() > 5) core::SetHostExecutable(request.substr(5));
      started_ = core::BindAndStart(StartArgumentOf(request));
      return {kOk, started_ ? "1" : "0"};
    }
    if (call == kStop) {
      Stop();
      return {kOk, ""};
    }
    if (call == kDiagnose) return Diagnosed(request);
    if (!started_) {
      return Failed(core::kNotStarted, "the library is not started");
    }
    if (call == kDetails) {
      return {kOk, core::FetchDetailsText(
                       core::LibGetDetails.load(std::memory_order_acquire))};
    }
    if (call == kLenientStatus) return LenientStatus();
    // The snapshot's buffer is kept from walk to walk, as the addon's is.
    Answer answer{kOk, std::move(text_buffer_)};
    core::WalkForJavaScript(
        core::CurrentDeviceReader(), nullptr,
        [call, &answer](const core::DeviceReader& library,
                        const core::WalkLimits& limits) {
          if (call == kUnits) {
            answer.text = core::BuildUnitsText(library, limits);
          } else {
            core::WriteStatusText(library, answer.text, limits);
          }
        });
    return answer;
  }

  // {"text": ..., "repaired": [{"device", "reading", "bytes": [n, ...]}]}:
  // the names are UTF-8 once repaired, the bytes as the library wrote them.
  Answer LenientStatus() {
    std::string text;
    std::vector<core::RepairedName> repaired;
    core::WalkForJavaScript(
        core::CurrentDeviceReader(), nullptr,
        [&](const core::DeviceReader& library, const core::WalkLimits& limits) {
          core::WriteLenientStatusText(library, text, repaired, limits);
        });
    nlohmann::json names = nlohmann::json::array();
    for (const core::RepairedName& name : repaired) {
      names.push_back({{"device", name.device},
                       {"reading", name.reading},
                       {"bytes", std::vector<uint8_t>(name.bytes.begin(),
                                                      name.bytes.end())}});
    }
    return {kOk, nlohmann::json{{"text", text}, {"repaired", names}}.dump()};
  }

  // The diagnosis of a refused start as the library-info module's diagnose()
  // gives it: {"code", "message", "file", "places": [{"path", "exists"}],
  // "loadError", "missingDependency", "dependencyChain", "missingOrdinals",
  // "startResult"}, null for what is not known.
  static Answer Diagnosed(const std::string& request) {
    const bool ask_again = request.size() > 5 && request[5] == 1;
    const core::Diagnosis diagnosis = core::DiagnoseMonitoringLibrary(
        core::StartOutcome{false, StartArgumentOf(request), ask_again});
    const auto text_or_null = [](const std::string& text) {
      return text.empty() ? nlohmann::json() : nlohmann::json(text);
    };
    nlohmann::json places = nlohmann::json::array();
    for (const core::LibraryPlace& place : diagnosis.places) {
      places.push_back({{"path", place.path}, {"exists", place.exists}});
    }
    const nlohmann::json answer = {
        {"code", diagnosis.code != nullptr ? nlohmann::json(diagnosis.code)
                                           : nlohmann::json()},
        {"message", diagnosis.message},
        {"file", diagnosis.found
                     ? nlohmann::json(diagnosis.places[*diagnosis.found].path)
                     : nlohmann::json()},
        {"places", places},
        {"loadError", text_or_null(diagnosis.load_error)},
        {"missingDependency",
         text_or_null(diagnosis.missing_dependency.value_or(""))},
        {"dependencyChain", diagnosis.dependency_chain},
        {"missingOrdinals", diagnosis.missing_ordinals},
        {"startResult", diagnosis.start_result
                            ? nlohmann::json(*diagnosis.start_result)
                            : nlohmann::json()},
    };
    return {kOk, answer.dump()};
  }

  // Takes back the buffer of an answer that has been written.
  void Reuse(Answer&& answer) { text_buffer_ = std::move(answer.text); }

  void Stop() {
    if (!started_) return;
    if (const auto stop = core::LibStop.load(std::memory_order_acquire)) {
      stop();
    }
    started_ = false;
  }

 private:
  bool started_ = false;
  std::string text_buffer_;
};

Answer Answered(Walker& walker, const std::string& request) {
  try {
    return walker.Handle(request);
  } catch (const core::Failure& failure) {
    return Failed(failure.code(), failure.what());
  } catch (const std::bad_alloc& error) {
    return Failed(core::kOutOfMemory, error.what());
  } catch (const std::exception& error) {
    return Failed("", error.what());
  }
}

}  // namespace
}  // namespace rigtap::walker

// The one argument: the parent's process id.
int main(int argc, char** argv) {
  using namespace rigtap::walker;  // NOLINT(google-build-using-namespace)
  EndWithParent(argc > 1 ? argv[1] : nullptr);
  LeaveStopsToParent();
  const Pipe pipe = OpenPipe();
  Walker walker;
  std::string request;
  // The parent closing the pipe, or going away, stops the library.
  while (ReadRequest(pipe.in, request)) {
    Answer answer = Answered(walker, request);
    if (!WriteAnswer(pipe.out, answer.outcome, answer.text)) break;
    walker.Reuse(std::move(answer));
  }
  walker.Stop();
  return 0;
}
