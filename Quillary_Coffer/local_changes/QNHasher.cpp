/*
 * Computes MD5 digests of file content and reads item metadata. The path-based functions call
 * their directory-relative forms with AT_FDCWD, so both ways in share one implementation. For a
 * digest, md5At opens the item and passes the descriptor to digestOf, which checks it, feeds its
 * content through one buffer into an OpenSSL context and renders the result as hex. Helpers hand
 * errors back as errno values, and the outer functions log them with the path meant for display.
 */
#include "local_changes/QNHasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/logging/QNLogger.h"
#include "local_changes/ItemStat.h"
#include "local_changes/QNLeftOutLinks.h"
#include "platform/UniqueFd.h"

namespace {

constexpr size_t kChunkSize = 1 << 20;
constexpr size_t kPageSize = 4096;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct AlignedFree {
    // Memory from std::aligned_alloc must go back through std::free, not delete.
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};

// Fetched once: an explicit fetch spares every digest the provider lookup.
const EVP_MD* md5Algorithm() {
    // Initialised once even when several threads arrive together, then shared for the life of the
    // process.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return algorithm;
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (unsigned i = 0; i < length; ++i) {
        // The high four bits come first: byte 0xaf becomes "af".
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

// A read buffer no larger than the file needs (small files are common), at
// most one chunk, page-aligned for the kernel's copy.
size_t bufferSizeFor(off_t fileSize) {
    // The extra byte keeps the size above zero for an empty file: 0 bytes give 4096, 4095 give
    // 4096, and 4096 give 8192. Rounding to whole pages also meets aligned_alloc's demand for a
    // multiple of the alignment, which the 1 MiB cap keeps.
    const auto wanted = static_cast<size_t>(std::max<off_t>(fileSize, 0)) + 1;
    const size_t rounded = (wanted + kPageSize - 1) / kPageSize * kPageSize;
    return std::min(rounded, kChunkSize);
}

// Digest of the open descriptor; an errno value on failure.
std::optional<std::string> digestOf(int fd, int& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    // A directory opens read-only without error, so it has to be refused here. Checking the
    // descriptor rather than the path means the item tested is the one read.
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const size_t size = bufferSizeFor(info.st_size);
    std::unique_ptr<unsigned char, AlignedFree> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(kPageSize, size)));
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!buffer || !context || !md5Algorithm() ||
        EVP_DigestInit_ex2(context.get(), md5Algorithm(), nullptr) != 1) {
        // The caller needs an errno value to print, so every setup failure, a missing algorithm
        // included, is reported as ENOMEM.
        error = ENOMEM;
        return std::nullopt;
    }
    for (;;) {
        // A read may return fewer bytes than asked for, so only zero counts as the end of the
        // file.
        const ssize_t n = ::read(fd, buffer.get(), size);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the call before any data arrived; nothing was added to the
            // digest, so reading again is correct.
            if (errno == EINTR)
                continue;
            error = errno;
            return std::nullopt;
        }
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n));
    }
    // The array fits the largest digest OpenSSL has; MD5 sets the length to 16, giving 32 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex(digest, length);
}

void logHashFailure(const std::filesystem::path& shownPath, int error) {
    QNLogger::error([&] {
        return "Failed to calculate MD5 hash for " + shownPath.string() + ": " +
               std::strerror(error);
    });
}

}  // namespace

namespace QNHasher {

std::optional<std::string> md5At(int directoryFd, const char* name,
                                 const std::filesystem::path& shownPath) {
    // No-follow: a link is never read through. Non-blocking: opening a pipe
    // must not wait for a writer; the descriptor is refused before any read.
    const qn::UniqueFd fd(
        ::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        // Saved first because fstatat below may overwrite errno.
        const int error = errno;
        // A link has no content of its own to sync: that is a notice, once.
        struct stat item {};
        // ELOOP can also come from a loop of links in the leading folders, so the entry itself
        // must prove to be a link before it gets the notice.
        if (error == ELOOP && ::fstatat(directoryFd, name, &item, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(item.st_mode)) {
            qn::left_out_links::notice(shownPath.string());
        } else {
            logHashFailure(shownPath, error);
        }
        return std::nullopt;
    }
    int error = 0;
    auto digest = digestOf(fd.get(), error);
    if (!digest)
        logHashFailure(shownPath, error);
    return digest;
}

std::optional<std::string> md5(const std::filesystem::path& file) {
    return md5At(AT_FDCWD, file.c_str(), file);
}

std::optional<QNFileMetadata> metadataAt(int directoryFd, const char* name,
                                         const std::filesystem::path& shownPath) {
    std::optional<QNFileMetadata> result;
    if (const int error = qn::local_changes::statItem(directoryFd, name, result); error != 0) {
        QNLogger::error([&] {
            return "Failed to get metadata for " + shownPath.string() + ": " + std::strerror(error);
        });
    }
    return result;
}

std::optional<QNFileMetadata> metadata(const std::filesystem::path& item) {
    return metadataAt(AT_FDCWD, item.c_str(), item);
}

}  // namespace QNHasher
