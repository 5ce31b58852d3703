// Where a panel that cannot write beside itself (installed under /usr for every user) keeps
// its files instead.
#pragma once

#include <string>

// programFolder when it can be written; else "brasswick" in the user's data folder: the
// XDG data home when it is set to an absolute path, else ~/.local/share. programFolder
// again when there is no home either.
std::string chooseDataFolder(const std::string& programFolder, bool programFolderWritable,
                             const std::string& xdgDataHome, const std::string& home);
