// What the system knows of a file that the library's calls cannot tell: on Windows a file
// another program holds open refuses a replacement with the same error as a missing right.
// Implemented under os/, like the GBK conversion.
#pragma once

#include <string>

namespace FileAccess {

// True when another program holds the file open so that it cannot be replaced now.
bool heldByAnotherProgram(const std::string& path);

}  // namespace FileAccess
