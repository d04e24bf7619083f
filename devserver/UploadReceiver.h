#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>

namespace qn::devserver {

struct UploadOutcome {
    enum class Kind {
        Complete,     // every byte arrived and was written
        TooLarge,     // more than `maxBytes` arrived
        Dropped,      // an injected fault dropped the connection
        Incomplete,   // the client stopped early
        WriteFailed,  // the file could not be written (the server's own failure)
    };
    Kind kind = Kind::Incomplete;
    int64_t bytes = 0;
    bool connectionUsable = true;  // false: close the connection after answering
};

// Streams a request body into the file `fd` without holding it in memory:
// pieces go to a writer thread while the next ones arrive. A large body with
// a Content-Length is read straight from the connection's socket in 1 MiB
// pieces once the library has handed over what it had buffered (the library
// reads 4 KiB at a time, which halves loopback throughput); without the
// socket it falls back to the library's reader. `dropAfterBytes` shuts the
// connection after that many bytes (an injected fault).
UploadOutcome receiveUpload(const httplib::Request& req, const httplib::ContentReader& reader,
                            int fd, int64_t maxBytes, std::optional<int64_t> dropAfterBytes);

}  // namespace qn::devserver
