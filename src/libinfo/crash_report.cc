#include "libinfo/crash_report.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace rigtap::libinfo {
namespace {

// Appends text at `at`; returns the new end.
char* Append(char* at, const char* text) {
  const size_t size = std::strlen(text);
  // The line is written with its length, never read as a C string.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(at, text, size);
  return at + size;
}

char* AppendNumber(char* at, uint32_t number) {
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

const char* CallName(int32_t call) {
  switch (static_cast<CallInFlight>(call)) {
    case CallInFlight::kStart:
      return "start";
    case CallInFlight::kWalk:
      return "walk";
    case CallInFlight::kDetails:
      return "details";
    case CallInFlight::kStop:
      return "stop";
    default:
      return nullptr;
  }
}

// The pool's threads: libuv's default, or UV_THREADPOOL_SIZE (1 to 1024).
size_t PoolThreads() {
  const char* given = std::getenv("UV_THREADPOOL_SIZE");
  const long count = given == nullptr ? 4 : std::strtol(given, nullptr, 10);
  return count < 1 ? 1 : count > 1024 ? 1024 : static_cast<size_t>(count);
}

// Every pool thread's signal stack: one item per thread, each held until
// all have arrived so that no thread takes two; a pool smaller than counted
// lets them go after a while.
struct Gathering {
  std::mutex mutex;
  std::condition_variable all_here;
  size_t expected;
  size_t arrived = 0;
};

class SignalStackWorker final : public Napi::AsyncWorker {
 public:
  SignalStackWorker(Napi::Env env, std::shared_ptr<Gathering> gathering,
                    Napi::Promise::Deferred deferred, bool settles)
      : Napi::AsyncWorker(env, "SignalStackWorker"),
        gathering_(std::move(gathering)),
        deferred_(deferred),
        settles_(settles) {}

  void Execute() override {
    GiveThisThreadASignalStack();
    std::unique_lock<std::mutex> lock(gathering_->mutex);
    if (++gathering_->arrived == gathering_->expected) {
      gathering_->all_here.notify_all();
    }
    gathering_->all_here.wait_for(lock, std::chrono::seconds(2), [this] {
      return gathering_->arrived >= gathering_->expected;
    });
  }

  void OnOK() override {
    if (settles_) deferred_.Resolve(Env().Undefined());
  }

 private:
  std::shared_ptr<Gathering> gathering_;
  Napi::Promise::Deferred deferred_;
  bool settles_;
};

Napi::Value InstallCrashReport(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (!info[0].IsTypedArray() ||
      info[0].As<Napi::TypedArray>().TypedArrayType() != napi_int32_array ||
      info[0].As<Napi::TypedArray>().ElementLength() < 2) {
    throw Napi::TypeError::New(
        env, "installCrashReport() takes an Int32Array of two elements");
  }
  const auto record = info[0].As<Napi::Int32Array>();
  // Kept while the environment lives: the handlers read it at any moment.
  Napi::Reference<Napi::Int32Array> kept = Napi::Persistent(record);
  kept.SuppressDestruct();
  InstallCrashHandlers(record.Data());
  // Resolves once every pool thread has a signal stack: no item is let go
  // before all have theirs, so the one that settles may be any.
  const auto deferred = Napi::Promise::Deferred::New(env);
  auto gathering = std::make_shared<Gathering>();
  gathering->expected = PoolThreads();
  for (size_t i = 0; i < gathering->expected; ++i) {
    (new SignalStackWorker(env, gathering, deferred,
                           i + 1 == gathering->expected))
        ->Queue();
  }
  return deferred.Promise();
}

}  // namespace

size_t CrashLine(const char* what, const volatile int32_t* record, char* line) {
  char* at = Append(line, "rigtap: the library crashed (");
  at = Append(at, what);
  const char* call = CallName(record[0]);
  if (call == nullptr) {
    at = Append(at, ") outside any call of it");
  } else {
    at = Append(Append(at, ") in its "), call);
    if (static_cast<CallInFlight>(record[0]) == CallInFlight::kWalk) {
      at =
          AppendNumber(Append(at, " (walk "), static_cast<uint32_t>(record[1]));
      at = Append(at, ")");
    }
  }
  at = Append(at, "; the process ends\n");
  return static_cast<size_t>(at - line);
}

void DefineCrashReport(Napi::Env env, Napi::Object exports) {
  exports.Set("installCrashReport", Napi::Function::New<InstallCrashReport>(
                                        env, "installCrashReport"));
}

}  // namespace rigtap::libinfo
