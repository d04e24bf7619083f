#pragma once

#include <filesystem>
#include <optional>

#include "platform/QNError.h"

namespace qn {

// Moves a finished download to its destination as one whole file: the
// destination's missing folders are made, and a file already there is
// replaced in one step (rename). Across file systems the bytes are first
// copied to a temporary file beside the destination, which is then renamed.
// `source` is gone afterwards, whether or not the move succeeded; on failure
// the destination is as it was. Thread-safe (no shared state).
std::optional<QNError> placeDownloadedFile(const std::filesystem::path& source,
                                           const std::filesystem::path& destination);

}  // namespace qn
