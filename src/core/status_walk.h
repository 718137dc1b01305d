// The status snapshot: every reading of every device as one JSON text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/entry_points.h"
#include "core/walk_limits.h"

namespace rigtap::core {

// Walks every device, slot and reading kind through the given entry points
// and serializes the document compactly. Throws nlohmann::json::type_error
// (316) when a name or label is not valid UTF-8, Failure kTextTooLong once the
// text passes max_text_bytes, WalkAbandoned, and std::bad_alloc when memory
// runs out; whatever it throws, all it allocated is freed.
std::string BuildStatusText(const DeviceReader& library,
                            const WalkLimits& limits = {});

// The same, into text, which it replaces; on a throw text holds a part.
void WriteStatusText(const DeviceReader& library, std::string& text,
                     const WalkLimits& limits = {});

// A device name or reading label that is not UTF-8, as a lenient walk met it.
struct RepairedName {
  std::string device;   // the device's name, U+FFFD for each bad byte
  std::string reading;  // the member's key likewise; empty for the device's own
  std::string bytes;    // the name, or the key, as the library wrote it
};

// The status text as WriteStatusText writes it, except that each byte of a
// name or label that is not UTF-8 becomes U+FFFD; each such name of the
// devices the text holds is added to `repaired` (in the text's order of
// devices, then walk order). Throws as WriteStatusText does, never the type
// error.
void WriteLenientStatusText(const DeviceReader& library, std::string& text,
                            std::vector<RepairedName>& repaired,
                            const WalkLimits& limits = {});

// The message of a text that is too long to hand on.
std::string TextTooLongMessage(size_t text_bytes);

}  // namespace rigtap::core
