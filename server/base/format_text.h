// printf-style formatting into a std::string, for texts the server composes and sends
// (refusal reasons, notices). Outside text must only ever be a %s value.
#pragma once

#include <string>

namespace zembrola {

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zembrola
