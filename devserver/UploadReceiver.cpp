/*
 * Writes a request body to a file descriptor while enforcing a size limit and an optional forced
 * disconnect. The library's reader delivers the first piece; if the length is known, fits the
 * limit and leaves much to read, the rest is received straight from the socket into the writer's
 * buffer. Otherwise the library delivers it all. Both paths share the byte count and the drop
 * check, and run() turns the flags they leave into one outcome that also says whether the
 * connection can serve another request.
 */
#include "UploadReceiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "ConnectionSocket.h"
#include "FileWriter.h"
#include "HttpSupport.h"

namespace qn::devserver {

namespace {

// Below this much left to read, the library's reader is fast enough.
constexpr int64_t kDirectReadThreshold = 1 << 20;
// How long a client may stall in the middle of a body.
constexpr int kStallTimeoutMs = 30'000;

// The announced body size, which sizes the first buffer.
std::optional<size_t> expectedBytes(const httplib::Request& req) {
    const auto length = http::contentLength(req);
    if (!length || *length < 0 || http::isChunked(req))
        return std::nullopt;
    return size_t(*length);
}

class Receiver {
  public:
    Receiver(const httplib::Request& req, int fd, int64_t maxBytes,
             std::optional<int64_t> dropAfterBytes)
        : req_(req),
          writer_(fd, expectedBytes(req)),
          maxBytes_(maxBytes),
          dropAfter_(dropAfterBytes) {}

    UploadOutcome run(const httplib::ContentReader& reader) {
        const auto length = http::contentLength(req_);
        const bool chunked = http::isChunked(req_);
        bool triedDirect = false;
        bool direct = false;
        bool directComplete = false;
        const bool libraryComplete = reader([&](const char* data, size_t size) {
            if (!accept(data, size))
                return false;
            // Only a body that fits: past the limit the library's reader drains it.
            if (!triedDirect && !chunked && length && *length <= maxBytes_ &&
                *length - out_.bytes >= kDirectReadThreshold) {
                // Tried once per body. With a length of 5,000,000 and a first piece of 16,384
                // bytes, 4,983,616 remain, above the threshold of 1,048,576, so the socket is read
                // directly; a body of 1,000,000 stays with the library.
                triedDirect = true;
                const int sock = findConnectionSocket(req_);
                if (sock >= 0) {
                    direct = true;
                    directComplete = readDirect(sock, *length - out_.bytes);
                    return false;  // the rest was read here: stop the library's loop
                }
            }
            return true;
        });
        // After a direct read the library's result is false merely because its loop was stopped,
        // so it must not count.
        const bool complete = direct ? directComplete : libraryComplete;
        const bool written = writer_.finish();
        if (dropped_) {
            out_.kind = UploadOutcome::Kind::Dropped;
            out_.connectionUsable = false;
        } else if (tooLarge_) {
            out_.kind = UploadOutcome::Kind::TooLarge;
            out_.connectionUsable = complete;
        } else {
            // A failed write is reported only for a body that arrived whole; the connection stays
            // usable then, because nothing of the body is left unread.
            out_.kind = !complete  ? UploadOutcome::Kind::Incomplete
                        : !written ? UploadOutcome::Kind::WriteFailed
                                   : UploadOutcome::Kind::Complete;
            out_.connectionUsable = complete;
        }
        return out_;
    }

  private:
    // Takes one piece from the library's reader; false stops reading.
    bool accept(const char* data, size_t size) {
        // Checked before the piece is stored: with a drop at 1000 and pieces of 600, the first is
        // kept and the second would reach 1200, so the connection drops with 600 bytes counted.
        if (dropAt(int64_t(size)))
            return false;
        // Counts discarded bytes too, unlike `out_.bytes`, and so bounds the draining. A body of
        // exactly `maxBytes_` still fits. Once over the limit, later pieces are discarded even if
        // small enough, or the file would have a gap.
        seen_ += int64_t(size);
        if (tooLarge_ || out_.bytes + int64_t(size) > maxBytes_) {
            tooLarge_ = true;  // keep draining so the connection stays usable
            return seen_ <= http::kMaxDrain;
        }
        writer_.append(data, size);
        out_.bytes += int64_t(size);
        return true;
    }

    bool dropAt(int64_t incoming) {
        if (!dropAfter_ || out_.bytes + incoming < *dropAfter_)
            return false;
        dropped_ = true;
        dropConnection(req_);
        return true;
    }

    bool readDirect(int sock, int64_t remaining) {
        while (remaining > 0) {
            pollfd p{sock, POLLIN, 0};
            const int ready = ::poll(&p, 1, kStallTimeoutMs);
            // A signal restarts the wait with the full timeout. The limit applies to each wait,
            // not to the whole body, so a slow client that keeps sending is not cut off.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char* dst = writer_.space();
            // Capped at what is left of this body, so bytes of a following request on the same
            // connection stay in the socket.
            const size_t want = size_t(std::min<int64_t>(int64_t(writer_.spaceSize()), remaining));
            const ssize_t n = ::recv(sock, dst, want, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the client closed its side before the announced length arrived.
            if (n <= 0)
                return false;
            if (dropAt(n))
                return false;
            // The bytes already lie in the writer's buffer; only this call makes them part of the
            // file, so a piece that triggers the drop is left out.
            writer_.commit(size_t(n));
            out_.bytes += n;
            remaining -= n;
        }
        return true;
    }

    const httplib::Request& req_;
    FileWriter writer_;
    const int64_t maxBytes_;
    const std::optional<int64_t> dropAfter_;
    UploadOutcome out_;
    int64_t seen_ = 0;
    bool tooLarge_ = false;
    bool dropped_ = false;
};

}  // namespace

UploadOutcome receiveUpload(const httplib::Request& req, const httplib::ContentReader& reader,
                            int fd, int64_t maxBytes, std::optional<int64_t> dropAfterBytes) {
    return Receiver(req, fd, maxBytes, dropAfterBytes).run(reader);
}

}  // namespace qn::devserver
