#include "addon/text_string.h"

#include <utility>

namespace rigtap::addon {

// One pass that the compiler vectorizes; no early exit, texts are ASCII as a
// rule.
bool IsAscii(const std::string& text) {
  unsigned char bits = 0;
  for (const char byte : text) bits |= static_cast<unsigned char>(byte);
  return bits < 0x80;
}

Napi::String MakeTextString(Napi::Env env, std::string& text, bool ascii,
                            TextBuffers& buffers) {
  napi_value value = nullptr;
  const napi_status status =
      ascii ? napi_create_string_latin1(env, text.data(), text.size(), &value)
            : napi_create_string_utf8(env, text.data(), text.size(), &value);
  NAPI_THROW_IF_FAILED(env, status, Napi::String());
  buffers.Give(std::move(text));
  return Napi::String(env, value);
}

}  // namespace rigtap::addon
