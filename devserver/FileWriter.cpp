/*
 * Moves bytes from one producer to a descriptor through a few circulating buffers. The producer
 * fills current_, handOver() queues it in full_, and run() writes it on the thread and returns it
 * through free_. The mutex guards both queues, outstanding_ and the two flags, while current_ and
 * made_ belong to the producer alone. A caller has to end with finish(), as the destructor does
 * not write what is still in current_.
 */
#include "FileWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qn::devserver {

FileWriter::FileWriter(int fd, std::optional<size_t> expectedBytes, size_t bufferSize, size_t depth)
    : fd_(fd),
      bufferSize_(bufferSize),
      depth_(std::max<size_t>(depth, 1)),
      // An empty body still gets a buffer of one byte, so space() has room.
      firstSize_(std::clamp<size_t>(expectedBytes.value_or(bufferSize), 1, bufferSize)) {}

// Buffers already queued are still written before the join, since run() returns only once full_ is
// empty.
FileWriter::~FileWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

FileWriter::Buffer FileWriter::makeBuffer(size_t capacity) const {
    // new char[] leaves the bytes uninitialised: they are written before read.
    return Buffer{std::unique_ptr<char[]>(new char[capacity]), capacity, 0};
}

// Call this before spaceSize(), which is 0 until the first buffer exists and again whenever the
// current one is full.
char* FileWriter::space() {
    if (!current_.bytes) {
        current_ = makeBuffer(firstSize_);
        ++made_;
    } else if (current_.fill == current_.capacity) {
        handOver();
    }
    return current_.bytes.get() + current_.fill;
}

void FileWriter::commit(size_t n) {
    current_.fill += n;
}

void FileWriter::append(const char* data, size_t size) {
    while (size > 0) {
        char* dst = space();
        const size_t n = std::min(size, spaceSize());
        std::memcpy(dst, data, n);
        commit(n);
        data += n;
        size -= n;
    }
}

void FileWriter::handOver() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    full_.push_back(std::move(current_));
    ++outstanding_;
    changed_.notify_all();
    // With a depth of 4 and a slow disk, three hand-overs each make another buffer and the fourth
    // waits for one to come back, which is what bounds the memory.
    if (free_.empty() && made_ < depth_) {
        lock.unlock();
        current_ = makeBuffer(bufferSize_);
        ++made_;
        return;
    }
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = std::move(free_.back());
    free_.pop_back();
    current_.fill = 0;
}

bool FileWriter::finish() {
    if (!thread_.joinable()) {
        // Everything fit in one buffer: no thread to hand it to.
        const bool ok = writeAll(current_);
        // Emptied so that a second finish() does not write the same bytes again.
        current_.fill = 0;
        return ok;
    }
    if (current_.fill > 0)
        handOver();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return outstanding_ == 0; });
    return !failed_;
}

bool FileWriter::writeAll(const Buffer& buffer) const {
    for (size_t done = 0; done < buffer.fill;) {
        const ssize_t n = ::write(fd_, buffer.bytes.get() + done, buffer.fill - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, or the loop could spin without progress. Short
        // writes just advance `done`.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void FileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !full_.empty() || closing_; });
        if (full_.empty())
            return;
        Buffer buffer = std::move(full_.front());
        full_.pop_front();
        // After a failure the remaining buffers are no longer written but still go back to free_,
        // so a producer waiting in handOver() wakes up and finish() sees outstanding_ reach 0.
        const bool skip = failed_;
        lock.unlock();
        const bool ok = skip || writeAll(buffer);
        lock.lock();
        if (!ok)
            failed_ = true;
        buffer.fill = 0;
        free_.push_back(std::move(buffer));
        --outstanding_;
        changed_.notify_all();
    }
}

}  // namespace qn::devserver
