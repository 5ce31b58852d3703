// Sizes fixed by the wire. A datagram never exceeds 32767 bytes: the bundle's length
// fields have 16 bits and peers read into areas of 32768 bytes. The largest frame the
// server builds is the largest message a bundle carries, so that a bundle of it alone is
// still such a datagram. A message frame is built into an area a little larger than the
// largest frame (the frame area), so that a type byte and a full-length name ahead of a
// payload cut to fit never write past its end.
#pragma once

#include "base/budgets.h"

#include <cstddef>

namespace zembrola {

inline constexpr std::size_t max_datagram = budget::datagram;
inline constexpr std::size_t max_frame = budget::bundled_message;
inline constexpr std::size_t frame_area_size = 32784;
// What a receive hands out: the largest datagram plus one spare byte.
inline constexpr std::size_t receive_area_size = max_datagram + 1;

} // namespace zembrola
