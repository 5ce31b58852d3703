// The clients' clock: 60 frames a second. A connection type k (1..6) sends one packet
// every k frames, carrying those k frames' input.
#pragma once

namespace zembrola {

inline constexpr int frames_per_second = 60;
inline constexpr int min_conn_type = 1;
inline constexpr int max_conn_type = 6;

constexpr bool is_conn_type(int value) { return value >= min_conn_type && value <= max_conn_type; }

} // namespace zembrola
