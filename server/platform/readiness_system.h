// The platform's own readiness mechanism, where it has one. Only make_readiness_set calls this.
#pragma once

#include "platform/platform.h"

#include <memory>

namespace zembrola {

namespace platform {

// Null where the system has no mechanism of its own or refuses to make one.
[[nodiscard]] std::unique_ptr<ReadinessSet> make_system_readiness_set();

} // namespace platform

} // namespace zembrola
