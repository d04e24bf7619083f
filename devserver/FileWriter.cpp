#include "FileWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qn::devserver {

FileWriter::FileWriter(int fd, size_t bufferSize, size_t depth)
    : fd_(fd), bufferSize_(bufferSize), current_(bufferSize), outstanding_(0) {
    for (size_t i = 1; i < depth; ++i)
        free_.emplace_back(bufferSize);
    thread_ = std::thread([this] { run(); });
}

FileWriter::~FileWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

char* FileWriter::space() {
    if (fill_ == bufferSize_)
        handOver();
    return current_.data() + fill_;
}

void FileWriter::commit(size_t n) {
    fill_ += n;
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
    std::unique_lock lock(mutex_);
    full_.emplace_back(std::move(current_), fill_);
    ++outstanding_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = std::move(free_.back());
    free_.pop_back();
    fill_ = 0;
}

bool FileWriter::finish() {
    if (fill_ > 0)
        handOver();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return outstanding_ == 0; });
    return !failed_;
}

void FileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !full_.empty() || closing_; });
        if (full_.empty())
            return;
        auto [buffer, size] = std::move(full_.front());
        full_.pop_front();
        const bool skip = failed_;
        lock.unlock();
        bool ok = true;
        for (size_t done = 0; !skip && done < size;) {
            const ssize_t n = ::write(fd_, buffer.data() + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += size_t(n);
        }
        lock.lock();
        if (!ok)
            failed_ = true;
        free_.push_back(std::move(buffer));
        --outstanding_;
        changed_.notify_all();
    }
}

}  // namespace qn::devserver
