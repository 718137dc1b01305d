// The library's free-form details text.
#pragma once

#include <string>

#include "contract/sensor_bridge.h"

namespace rigtap::core {

// Asks the library for the size of its text, then for the text, and returns
// it up to its first NUL and never past the reported size; bytes the library
// did not write read as NUL. Empty when there is
// no entry point, no text, or no buffer of that size can be had.
std::string FetchDetailsText(monitor::LibGetDetailsFn get_details);

}  // namespace rigtap::core
