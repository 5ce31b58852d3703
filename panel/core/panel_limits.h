// What the panel takes from outside, bounded.
#pragma once

#include <cstddef>

namespace PanelLimits {

// Bytes of the address look-up page the panel keeps. The page names one address in a
// few hundred bytes; a page that runs on past this is cut there, not held whole.
inline constexpr std::size_t LookupPage = 1024 * 1024;

}  // namespace PanelLimits
