#include "walker/frames.h"

#include <cerrno>

#include "walker/io.h"

namespace rigtap::walker {
namespace {

bool ReadExactly(int in, char* bytes, size_t size) {
  while (size > 0) {
    const long got = ReadSome(in, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteExactly(int out, const char* bytes, size_t size) {
  while (size > 0) {
    const long put = WriteSome(out, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool ReadRequest(int in, std::string& request) {
  unsigned char length[4];
  if (!ReadExactly(in, reinterpret_cast<char*>(length), sizeof length)) {
    return false;
  }
  const uint32_t size = length[0] | length[1] << 8 | length[2] << 16 |
                        static_cast<uint32_t>(length[3]) << 24;
  if (size == 0 || size > kLongestRequest) return false;
  request.resize(size);
  return ReadExactly(in, request.data(), size);
}

bool WriteAnswer(int out, char outcome, const std::string& text) {
  const uint64_t size = uint64_t{text.size()} + 1;
  if (size > UINT32_MAX) return false;
  const char head[5] = {static_cast<char>(size & 0xff),
                        static_cast<char>(size >> 8 & 0xff),
                        static_cast<char>(size >> 16 & 0xff),
                        static_cast<char>(size >> 24), outcome};
  return WriteExactly(out, head, sizeof head) &&
         WriteExactly(out, text.data(), text.size());
}

}  // namespace rigtap::walker
