#include "core/file_access.h"

namespace FileAccess {

// An open file never stops its replacement here.
bool heldByAnotherProgram(const std::string&)
{
    return false;
}

}  // namespace FileAccess
