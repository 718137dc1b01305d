#include "walker/frames.h"

#include <cerrno>

#include "walker/io.h"

namespace rigtap::walker {
namespace {

// Moves all `size` bytes with `move` (ReadSome or WriteSome), however many
// calls that takes; false at the end of the stream or on an error.
template <typename Bytes, typename Move>
bool Exactly(int fd, Bytes* bytes, size_t size, Move move) {
  while (size > 0) {
    const long moved = move(fd, bytes, size);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    bytes += moved;
    size -= static_cast<size_t>(moved);
  }
  return true;
}

bool ReadExactly(int in, char* bytes, size_t size) {
  return Exactly(in, bytes, size, ReadSome);
}

bool WriteExactly(int out, const char* bytes, size_t size) {
  return Exactly(out, bytes, size, WriteSome);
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
