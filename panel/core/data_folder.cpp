/*
 * Picks the folder for the panel's files by returning the first candidate that qualifies, in a
 * fixed order.
 */
#include "data_folder.h"

#include "paths.h"

std::string chooseDataFolder(const std::string& programFolder, bool programFolderWritable,
                             const std::string& xdgDataHome, const std::string& home)
{
    if (programFolderWritable)
        return programFolder;
    // A relative data home means nothing, whatever the current folder.
    if (!xdgDataHome.empty() && Paths::fromUtf8(xdgDataHome).is_absolute())
        return Paths::join(xdgDataHome, "brasswick");
    if (!home.empty())
        return Paths::join(Paths::join(Paths::join(home, ".local"), "share"), "brasswick");
    // Reached only when programFolderWritable is false, so the caller can receive an unwritable
    // folder.
    return programFolder;
}
