#pragma once

#include <string>

// Symbolic links in the sync folder are never synced (nor followed). The user
// is told so once per link and process, at info level, however often a scan
// or a hash meets it again: "Symbolic link left out of sync: <path>". After
// kMaxNoticed distinct links one last line says that further ones go without
// a notice, so memory stays bounded.
//
// Thread-safe.
namespace qn::left_out_links {

inline constexpr size_t kMaxNoticed = 10000;

// Logs the notice for `path` unless it was logged before; true when it was
// logged now.
bool notice(const std::string& path);

}  // namespace qn::left_out_links
