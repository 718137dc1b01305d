// Failures that reach JavaScript with a code a caller can branch on.
#pragma once

#include <stdexcept>
#include <string>

namespace rigtap::core {

// The codes, one line each; the message beside a code is the failure's own.
inline constexpr char kNotUtf8[] = "ERR_RIGTAP_NOT_UTF8";
inline constexpr char kTextTooLong[] = "ERR_RIGTAP_TEXT_TOO_LONG";
inline constexpr char kNoEntryPoint[] = "ERR_RIGTAP_NO_ENTRY_POINT";
inline constexpr char kOutOfMemory[] = "ERR_RIGTAP_OUT_OF_MEMORY";
// A units walk asked of an object that is not started, or while the library
// found by the search is not the one the process loaded.
inline constexpr char kNotStarted[] = "ERR_RIGTAP_NOT_STARTED";
inline constexpr char kNotLoaded[] = "ERR_RIGTAP_NOT_LOADED";
// Why a start fails, one code per reason.
inline constexpr char kNoLibrary[] = "ERR_RIGTAP_NO_LIBRARY";
inline constexpr char kLoadFailed[] = "ERR_RIGTAP_LOAD_FAILED";
inline constexpr char kDependencyMissing[] = "ERR_RIGTAP_DEPENDENCY_MISSING";
inline constexpr char kEntryPointMissing[] = "ERR_RIGTAP_ENTRY_POINT_MISSING";
inline constexpr char kStartRefused[] = "ERR_RIGTAP_START_REFUSED";

class Failure : public std::runtime_error {
 public:
  Failure(const char* code, const std::string& message)
      : std::runtime_error(message), code_(code) {}

  const char* code() const noexcept { return code_; }

 private:
  const char* code_;
};

}  // namespace rigtap::core
