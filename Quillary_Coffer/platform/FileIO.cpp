/*
 * Writes a buffer to a descriptor, looping until nothing is left.
 */
#include "platform/FileIO.h"

#include <unistd.h>

#include <cerrno>

namespace qn {

int writeAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        // After 4 of 10 bytes, the next write gets bytes + 4 and size 6.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace qn
