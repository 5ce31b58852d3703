// The metrics page of a running server: what its lists hold now, and the totals it has
// counted since the start.
#pragma once

#include <string>

namespace zembrola {

struct Server;

std::string build_metrics_page(const Server& server);

} // namespace zembrola
