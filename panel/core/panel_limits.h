// What the panel takes from outside, bounded.
#pragma once

#include <cstddef>

namespace PanelLimits {

// Bytes of the address look-up page the panel keeps. The page names one address in a
// few hundred bytes; a page that runs on past this is cut there, not held whole.
inline constexpr std::size_t LookupPage = 1024 * 1024;

// A server that ends this soon after Start could not start at all (its port taken, its
// zembrola.ini unreadable): its reason is shown, not only logged.
inline constexpr long long StartWatchMs = 5000;

// Bytes of a server's output kept to find its last line.
inline constexpr std::size_t ServerOutputTail = 4096;

}  // namespace PanelLimits
