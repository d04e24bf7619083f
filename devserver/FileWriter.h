#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qn::devserver {

// Writes filled buffers to a file descriptor, so that receiving the next
// piece of an upload overlaps with writing the last one. At most `depth`
// buffers of `bufferSize` bytes exist, whatever the upload's size.
//
// Small uploads cost little: buffers are made when first needed and never
// zero-filled, the first one no larger than the expected size, and the
// writer thread starts only when a second buffer is needed; a body that fits
// in one buffer is written by finish() on the caller's thread. One producer
// thread; the descriptor stays the caller's.
class FileWriter {
  public:
    // `expectedBytes`: the body's announced size, when known.
    explicit FileWriter(int fd, std::optional<size_t> expectedBytes = std::nullopt,
                        size_t bufferSize = 1 << 20, size_t depth = 4);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Room left in the buffer being filled (a fresh one when it is full).
    char* space();
    size_t spaceSize() const { return current_.capacity - current_.fill; }
    // Marks `n` bytes of `space()` as filled.
    void commit(size_t n);
    // Copies `size` bytes in.
    void append(const char* data, size_t size);

    // Writes what is left and waits for every write; false when one failed.
    bool finish();

  private:
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0;
        size_t fill = 0;
    };

    Buffer makeBuffer(size_t capacity) const;
    void handOver();
    void run();
    bool writeAll(const Buffer& buffer) const;

    const int fd_;
    const size_t bufferSize_;
    const size_t depth_;
    const size_t firstSize_;
    Buffer current_;
    size_t made_ = 0;  // buffers made so far

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Buffer> full_;
    std::vector<Buffer> free_;
    size_t outstanding_ = 0;  // buffers handed to the thread and not yet written
    bool closing_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace qn::devserver
