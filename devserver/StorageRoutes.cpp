// Presigned storage addresses: PUT stores a document's next content, GET
// streams its current content. The address is the whole permission.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ApiError.h"
#include "Crypto.h"
#include "HttpSupport.h"
#include "Services.h"
#include "Time.h"
#include "UploadReceiver.h"

namespace qn::devserver {

namespace {

// Uploads up to this size are hashed before the answer, so that with no
// acceptance delay the first status poll already sees them accepted.
constexpr int64_t kInlineHashLimit = 8 << 20;
constexpr size_t kReadChunk = 1 << 20;

void checkSignature(const Services& s, const RequestContext& ctx, const std::string& key) {
    const auto expires = ctx.query("expires");
    const auto signature = ctx.query("signature");
    if (!expires || !signature)
        throw ApiError(403, "The address is not signed");
    switch (s.presigner.check(ctx.req.method, key, *expires, *signature,
                              toMillis(s.clock->now()) / 1000)) {
        case Presigner::Check::Valid:
            return;
        case Presigner::Check::Expired:
            throw ApiError(403, "The address has expired");
        case Presigner::Check::BadSignature:
            throw ApiError(403, "The address's signature does not match");
    }
}

// Room the item's user has for this upload: what the new content may occupy
// once it replaces the item's current and pending content.
int64_t roomFor(Services& s, const Item& item) {
    const auto user = s.data.users.findById(item.userId);
    const int64_t others =
        s.data.users.usage(item.userId) - item.fileSize - item.pendingSize.value_or(0);
    return std::max<int64_t>(0, (user ? user->storageLimit : 0) - others);
}

void flipMiddleByte(const std::filesystem::path& file, int64_t size) {
    if (size <= 0)
        return;
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    char c = 0;
    if (::pread(fd, &c, 1, size / 2) == 1) {
        c = char(c ^ 0xFF);
        (void)!::pwrite(fd, &c, 1, size / 2);
    }
    ::close(fd);
}

// Records the arrived bytes as the item's pending content.
void recordArrival(Services& s, const std::string& itemId, const std::string& key,
                   const std::string& blob, int64_t size, const std::optional<std::string>& md5) {
    std::optional<std::string> replaced;
    {
        auto lock = s.data.db.lock();
        auto item = s.data.items.find(itemId);
        if (!item || item->uploadKey != key) {
            s.data.blobs.remove(blob);
            throw ApiError(409, "The document was changed or deleted during the upload");
        }
        // Another upload of the user may have taken the room since this one
        // was let in.
        if (size > roomFor(s, *item)) {
            s.data.blobs.remove(blob);
            throw ApiError(413, "Storage quota exceeded");
        }
        replaced = item->pendingBlob;
        const int64_t delay = s.runtime.acceptDelayMs;
        item->uploadKey.reset();
        item->pendingKey = key;
        item->pendingBlob = blob;
        item->pendingSize = size;
        item->pendingMd5 = md5;
        item->acceptAt =
            delay < 0 ? std::nullopt : std::optional<int64_t>(toMillis(s.clock->now()) + delay);
        item->status = "PROCESSING";
        s.data.items.save(*item);
    }
    if (replaced)
        s.data.blobs.remove(*replaced);
    if (!md5)
        s.acceptor.hashLater(itemId, blob);
}

void handlePut(Services& s, RequestContext& ctx) {
    const std::string key = ctx.param(1);
    checkSignature(s, ctx, key);
    const auto item = s.data.items.findByUploadKey(key);
    if (!item)
        throw ApiError(404, "No upload is expected at this address");
    const int64_t room = roomFor(s, *item);
    if (http::contentLength(ctx.req).value_or(0) > room) {
        throw ApiError(413, "Storage quota exceeded");
    }
    const auto temp = s.data.blobs.createTemp();
    UploadOutcome out{UploadOutcome::Kind::Complete, 0, true};
    if (ctx.reader && http::announcesBody(ctx.req)) {
        ctx.bodyRead = true;
        const auto dropAfter = ctx.fault ? ctx.fault->dropAfterBytes : std::nullopt;
        out = receiveUpload(ctx.req, *ctx.reader, temp.fd, room, dropAfter);
    }
    ::close(temp.fd);
    ctx.closeConnection = !out.connectionUsable;
    if (out.kind != UploadOutcome::Kind::Complete) {
        std::filesystem::remove(temp.path);
        if (out.kind == UploadOutcome::Kind::TooLarge) {
            throw ApiError(413, "Storage quota exceeded");
        }
        if (out.kind == UploadOutcome::Kind::WriteFailed) {
            throw ApiError(500, "The upload could not be stored");
        }
        throw ApiError(400, "The upload did not complete");
    }
    if (ctx.fault && ctx.fault->corruptBody)
        flipMiddleByte(temp.path, out.bytes);
    const std::string blob = s.data.blobs.commit(temp.path);
    std::optional<std::string> md5;
    if (out.bytes <= kInlineHashLimit)
        md5 = crypto::md5OfFile(s.data.blobs.pathOf(blob));
    recordArrival(s, item->id, key, blob, out.bytes, md5);
    ctx.res.status = 200;
}

// Streams a blob file; an injected fault cuts it short or flips one byte.
struct BlobStream {
    int fd = -1;
    int64_t size = 0;
    std::optional<int64_t> dropAfter;
    std::optional<int64_t> corruptAt;
    std::vector<char> buffer;

    bool provide(size_t offset, size_t length, httplib::DataSink& sink) {
        int64_t n = int64_t(std::min(length, buffer.size()));
        if (dropAfter)
            n = std::min<int64_t>(n, *dropAfter - int64_t(offset));
        if (n > 0) {
            const ssize_t got = ::pread(fd, buffer.data(), size_t(n), off_t(offset));
            if (got <= 0)
                return false;
            n = got;
            if (corruptAt && *corruptAt >= int64_t(offset) && *corruptAt < int64_t(offset) + n) {
                buffer[size_t(*corruptAt - int64_t(offset))] ^= char(0xFF);
            }
            if (!sink.write(buffer.data(), size_t(n)))
                return false;
        }
        return !dropAfter || int64_t(offset) + n < *dropAfter;
    }
};

void handleGet(Services& s, RequestContext& ctx) {
    const std::string key = ctx.param(1);
    checkSignature(s, ctx, key);
    s.acceptor.acceptDue();
    const auto item = s.data.items.findByObjectKey(key);
    if (!item || !item->blob)
        throw ApiError(404, "No content at this address");
    auto stream = std::make_shared<BlobStream>();
    stream->fd = ::open(s.data.blobs.pathOf(*item->blob).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (stream->fd < 0 || ::fstat(stream->fd, &st) != 0) {
        if (stream->fd >= 0)
            ::close(stream->fd);
        throw ApiError(404, "No content at this address");
    }
    stream->size = st.st_size;
    ctx.res.status = 200;
    if (stream->size == 0) {
        // The library sends no length for an empty provider and never ends
        // the body: an empty content goes as an empty body of length 0.
        ::close(stream->fd);
        ctx.res.set_content("", "application/octet-stream");
        return;
    }
    // No larger than the content: a small download costs no 1 MiB buffer.
    stream->buffer.resize(size_t(std::min<int64_t>(stream->size, kReadChunk)));
    if (ctx.fault) {
        stream->dropAfter = ctx.fault->dropAfterBytes;
        if (ctx.fault->corruptBody && stream->size > 0)
            stream->corruptAt = stream->size / 2;
    }
    ctx.res.set_content_provider(
        size_t(stream->size), "application/octet-stream",
        [stream](size_t offset, size_t length, httplib::DataSink& sink) {
            return stream->provide(offset, length, sink);
        },
        [stream](bool) { ::close(stream->fd); });
}

}  // namespace

void addStorageRoutes(Router& router, Services& s) {
    router.add(
        "PUT", "/storage/{key}", [&s](RequestContext& ctx) { handlePut(s, ctx); }, true);
    router.add(
        "GET", "/storage/{key}", [&s](RequestContext& ctx) { handleGet(s, ctx); }, true);
}

}  // namespace qn::devserver
