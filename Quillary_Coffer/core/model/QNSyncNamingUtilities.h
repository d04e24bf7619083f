#pragma once

#include <cstdint>
#include <string>

// Numbered alternative names for an item whose name is taken.
namespace QNSyncNamingUtilities {

// The last path component of `name` with " - <number>" before its extension:
// ("Report.pdf", 2) gives "Report - 2.pdf", ("Archive.tar.gz", 3) gives
// "Archive.tar - 3.gz", (".profile", 2) gives ".profile - 2". A number below 2
// gives `name` unchanged.
std::string addNumberToProjectName(const std::string& name, int64_t number);

}  // namespace QNSyncNamingUtilities
