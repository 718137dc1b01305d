/*
 * Runs the lenient walk on a pool thread and hands its result to JavaScript. Execute fills the
 * text and the list of repaired names without touching JavaScript values; OnOK, back on the
 * JavaScript thread, turns both into the object that the promise resolves with.
 */
#include "libinfo/lenient_status_worker.h"

#include <cstdio>
#include <utility>

#include "core/failure.h"
#include "libinfo/loaded_library_walk.h"

namespace rigtap::libinfo {
namespace {

// "54 b0": the bytes as a reader can report them to whoever wrote them.
std::string HexBytes(const std::string& bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 3);
  for (const char byte : bytes) {
    char pair[4];
    // Without the cast a negative char would be widened to an int and 0xb0 printed as ffffffb0,
    // cut to fit the buffer.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
    if (!hex.empty()) hex += ' ';
    hex += pair;
  }
  return hex;
}

}  // namespace

LenientStatusWorker::LenientStatusWorker(
    Napi::Env env, std::shared_ptr<addon::TeardownWatch> teardown)
    : CodedPromiseWorker(env, "LenientStatusWorker"),
      teardown_(std::move(teardown)) {}

void LenientStatusWorker::Execute() {
  Run([this] {
    WalkLoadedLibrary(*teardown_, [this](const core::DeviceReader& reader,
                                         const core::WalkLimits& limits) {
      core::WriteLenientStatusText(reader, text_, repaired_, limits);
    });
  });
}

void LenientStatusWorker::OnOK() {
  const Napi::Env env = Env();
  Napi::Object result = Napi::Object::New(env);
  try {
    // A host whose string limit is below the walk's refuses the text here, and the promise is then
    // rejected with the same code as a walk that grew too long.
    result.Set("text", Napi::String::New(env, text_));
  } catch (const Napi::Error&) {
    Reject(Napi::Error::New(env, core::TextTooLongMessage(text_.size())),
           core::kTextTooLong);
    return;
  }
  Napi::Array repaired = Napi::Array::New(env, repaired_.size());
  for (size_t i = 0; i < repaired_.size(); ++i) {
    const core::RepairedName& name = repaired_[i];
    Napi::Object entry = Napi::Object::New(env);
    entry.Set("device", name.device);
    entry.Set("reading", name.reading.empty()
                             ? env.Null()
                             : Napi::String::New(env, name.reading));
    // Given as hexadecimal because these bytes are not UTF-8 and would not survive as a JavaScript
    // string.
    entry.Set("bytes", HexBytes(name.bytes));
    repaired.Set(static_cast<uint32_t>(i), entry);
  }
  result.Set("repaired", repaired);
  deferred.Resolve(result);
}

}  // namespace rigtap::libinfo
