// The unit of every reading that a snapshot holds, read from the records.
#pragma once

#include <string>

#include "core/entry_points.h"
#include "core/walk_limits.h"

namespace rigtap::core {

// Walks every device, slot and reading kind as the status walk does and
// gives, for each member that the snapshot would write, the unit of the
// record at that moment (UnitOf), under the same keys:
// {"<device>":{"<key>":"<unit>",...},...} as compact JSON, "{}" without
// devices, a device without members as {}. A name or label that is not UTF-8
// is filed as the lenient status walk files it (U+FFFD for each bad byte),
// so that the units of a snapshot that needed one are found too. Throws
// Failure kTextTooLong when the text passes max_text_bytes, WalkAbandoned,
// and std::bad_alloc.
std::string BuildUnitsText(const DeviceReader& library,
                           const WalkLimits& limits = {});

}  // namespace rigtap::core
