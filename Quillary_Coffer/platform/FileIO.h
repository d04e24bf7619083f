#pragma once

#include <cstddef>

namespace qn {

// Writes all `size` bytes to `fd`, retrying short and interrupted writes.
// Returns 0 on success, else the errno of the failing write (EIO when a write
// made no progress without saying why). Thread-safe as far as the descriptor is.
int writeAll(int fd, const char* bytes, std::size_t size);

}  // namespace qn
