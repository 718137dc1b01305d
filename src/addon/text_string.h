// The JavaScript string of a text that a work item made on a pool thread.
#pragma once

#include <napi.h>

#include <string>

#include "addon/text_buffers.h"

namespace rigtap::addon {

// On a pool thread: whether every byte is below 0x80, so that the string can
// be made from one-byte characters, which V8 takes without decoding.
bool IsAscii(const std::string& text);

// On the JavaScript thread: the string of the whole text, zero bytes
// included, copied by V8; the text's buffer then goes back to buffers. Throws
// Napi::Error when the host cannot make it (a text longer than its longest).
Napi::String MakeTextString(Napi::Env env, std::string& text, bool ascii,
                            TextBuffers& buffers);

}  // namespace rigtap::addon
