// The status snapshot: every reading of every device as one JSON text.
#pragma once

#include <string>

#include "core/entry_points.h"

namespace rigtap::core {

// Walks every device, slot and reading kind through the given entry points
// and serializes the document compactly. Throws nlohmann::json::type_error
// (316) when a name or label is not valid UTF-8.
std::string BuildStatusText(const DeviceReader& library);

}  // namespace rigtap::core
