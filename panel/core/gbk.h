// The panel holds text as UTF-8; GBK is only what files, the look-up page and the system's
// narrow calls speak. The two conversions are made by the system's own converter (the
// implementations live under os/), so no table of characters is kept here.
#pragma once

#include <string>
#include <string_view>

namespace Gbk {

// A character GBK lacks becomes '?'; broken UTF-8 is taken byte by byte the same way.
std::string fromUtf8(std::string_view utf8);
// A byte that starts no GBK character, or one cut short at the end, becomes U+FFFD, so no
// input is refused and nothing after it is lost.
std::string toUtf8(std::string_view gbk);

}  // namespace Gbk
