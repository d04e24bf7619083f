#include "service_client/QNCurlTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/logging/QNLogger.h"
#include "platform/FileIO.h"
#include "platform/UniqueFd.h"
#include "service_client/CurlSupport.h"
#include "service_client/HttpTransport.h"
#include "service_client/QNDownloadPlacement.h"
#include "service_client/QNPresignedURL.h"
#include "service_client/QNTransferErrors.h"
#include "service_client/ServiceErrors.h"

namespace fs = std::filesystem;
namespace errors = qn::transfer_errors;
namespace curl_support = qn::curl_support;

namespace qn::curl_transfer {
namespace {

// Larger buffers than curl's defaults: fewer callbacks and system calls per
// byte, still a fixed amount of memory whatever the file's size.
constexpr long kBufferSize = 256 * 1024;

// What the callbacks of one transfer share with the code that runs it.
struct Context {
    Context(CURL* handle, int file, const Hooks& transferHooks)
        : curl(handle), fd(file), hooks(transferHooks) {}
    CURL* curl = nullptr;
    int fd = -1;
    Hooks hooks;
    int fileErrno = 0;            // a read or write of the local file failed
    std::string refusedRedirect;  // a redirect led to an address we refuse
};

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* context = static_cast<Context*>(user);
    return context->hooks.stop.stop_requested() ? 1 : 0;
}

// Runs before every request, redirects included: each hop must be an
// address we would accept in the first place.
int onBeforeRequest(void* user, char*, char*, int, int) {
    auto* context = static_cast<Context*>(user);
    char* url = nullptr;
    curl_easy_getinfo(context->curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url == nullptr)
        return CURL_PREREQFUNC_OK;
    if (auto reason = qn::presigned_url::refusalReason(url)) {
        context->refusedRedirect = *reason;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

size_t onReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* context = static_cast<Context*>(user);
    ssize_t n;
    do {
        n = ::read(context->fd, buffer, size * count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        context->fileErrno = errno;
        return CURL_READFUNC_ABORT;
    }
    if (n > 0 && context->hooks.throttle)
        context->hooks.throttle->requestTokens(n, context->hooks.stop);
    return static_cast<size_t>(n);
}

int onSeekBody(void* user, curl_off_t offset, int origin) {
    const auto* context = static_cast<Context*>(user);
    return ::lseek(context->fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

long responseStatus(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t onWriteBody(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<Context*>(user);
    const size_t total = size * count;
    if (!isSuccessStatus(responseStatus(context->curl)))
        return total;  // An error page is not the document: it never reaches the file.
    if (context->hooks.throttle)
        context->hooks.throttle->requestTokens(static_cast<int64_t>(total), context->hooks.stop);
    if (const int error = qn::writeAll(context->fd, data, total); error != 0) {
        context->fileErrno = error;
        return 0;
    }
    return total;
}

void configure(CURL* curl, const std::string& url, const Limits& limits, Context& context,
               char* errorBuffer) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_support::applyConnectionOptions(curl, limits.idleTimeout);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onBeforeRequest);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &context);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
}

// The failure of a transfer that curl ended with an error. `request` is the
// transfer's method and path (service_errors::requestLine): never the
// address's query, which holds its signature.
QNError transportFailure(CURLcode code, const Context& context, const char* errorBuffer,
                         const std::string& file, const std::string& request) {
    QNError error = context.fileErrno != 0 ? errors::fromErrno(context.fileErrno, file)
                    : !context.refusedRedirect.empty()
                        ? errors::refusedAddress(context.refusedRedirect)
                        : errors::fromCurl(code, errorBuffer);
    QNLogger::error([&] { return "Transfer failed: " + request + ": " + error.description(); });
    return error;
}

// The storage's answer to an upload is not read: its status says all.
// Without a sink of its own curl writes that body to the process's standard
// output.
size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

std::optional<QNError> upload(CURL* curl, const fs::path& from, const std::string& to,
                              const Limits& limits, const Hooks& hooks) {
    qn::UniqueFd file(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        return errors::fromErrno(errno, "open " + from.string());
    if (!S_ISREG(info.st_mode))
        return errors::fromErrno(EISDIR, "open " + from.string());

    Context context(curl, file.get(), hooks);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    configure(curl, to, limits, context, errorBuffer);
    curl_support::HeaderList headers;
    // No header beyond the content type: the presigned address is the whole permission.
    curl_support::appendHeader(headers, "Content-Type: application/octet-stream");
    curl_support::appendHeader(headers, "Accept:");
    curl_support::appendHeader(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &context);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onSeekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &context);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        return transportFailure(code, context, errorBuffer, "read " + from.string(),
                                service_errors::requestLine(HTTPMethod::PUT, to));
    const long status = responseStatus(curl);
    if (isSuccessStatus(status)) {
        QNLogger::debug("Upload completed successfully");
        return std::nullopt;
    }
    const int64_t failedCode = status == 0 ? -1 : status;
    QNError failure = errors::uploadStatus(failedCode);
    QNLogger::error([&] {
        return "Upload failed: " + service_errors::requestLine(HTTPMethod::PUT, to) + ": " +
               failure.description();
    });
    return failure;
}

std::variant<fs::path, QNError> download(CURL* curl, const std::string& from, const fs::path& to,
                                         QNTemporaryDownloads& temporary, const Limits& limits,
                                         const Hooks& hooks) {
    QNTemporaryDownloads::NewFile partial;
    try {
        partial = temporary.createFile("part-");
    } catch (const QNError& error) {
        return error;
    }
    qn::UniqueFd file(partial.fd);
    // Whatever happens below, the partial file does not outlive this call.
    struct Remove {
        const fs::path& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{partial.path};

    Context context(curl, file.get(), hooks);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    configure(curl, from, limits, context, errorBuffer);
    curl_support::HeaderList headers;
    curl_support::appendHeader(headers, "Accept:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        return transportFailure(code, context, errorBuffer, "write " + partial.path.string(),
                                service_errors::requestLine(HTTPMethod::GET, from));
    const long status = responseStatus(curl);
    if (!isSuccessStatus(status)) {
        QNError failure = errors::downloadStatus(status);
        QNLogger::error([&] {
            return "Download failed: " + service_errors::requestLine(HTTPMethod::GET, from) + ": " +
                   failure.description();
        });
        return failure;
    }
    // The contents reach the disk before they replace a file at `to`: after a
    // crash the destination holds the old contents or the new, never neither.
    std::optional<QNError> failed;
    if (::fsync(file.get()) != 0)
        failed = errors::fromErrno(errno, "fsync " + partial.path.string());
    else
        failed = placeDownloadedFile(partial.path, to);
    if (failed) {
        QNLogger::error([&] { return "Failed to move file: " + failed->description(); });
        return *failed;
    }
    return to;
}

}  // namespace qn::curl_transfer
