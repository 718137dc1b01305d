// The walker's framing on its pipes: each message is its length as four
// bytes, least significant first, then that many bytes. A request's first
// byte names the call; an answer's first byte says whether it succeeded.
#pragma once

#include <cstdint>
#include <string>

namespace rigtap::walker {

// The calls, one byte each; init carries its start argument as four bytes
// and then the host program's path (UTF-8), where a Windows search begins.
inline constexpr char kInit = 'i';
inline constexpr char kStatus = 's';
inline constexpr char kDetails = 'd';
inline constexpr char kUnits = 'u';
// The status text with bad bytes of names as U+FFFD, and the names repaired.
inline constexpr char kLenientStatus = 'l';
// Why a start refused, as init's start argument and then one byte, 1 to ask
// the start again for its return code: in this process, not the reader's.
inline constexpr char kDiagnose = 'g';
inline constexpr char kStop = 'x';

// An answer: kOk and the text, or kFailed, the code, a newline and the message.
inline constexpr char kOk = 'o';
inline constexpr char kFailed = 'e';

// No request is longer; a longer length means the stream is not ours.
inline constexpr uint32_t kLongestRequest = 1 << 17;

// Reads one request; false at the end of the stream or on a bad length.
bool ReadRequest(int in, std::string& request);
// Writes one answer whole; false when the reader has gone.
bool WriteAnswer(int out, char outcome, const std::string& text);

}  // namespace rigtap::walker
