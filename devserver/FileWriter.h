#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qn::devserver {

// Writes filled buffers to a file descriptor on a thread of its own, so that
// receiving the next piece of an upload overlaps with writing the last one.
// At most `depth` buffers of `bufferSize` bytes exist, whatever the upload's
// size. One producer thread; the descriptor stays the caller's.
class FileWriter {
  public:
    explicit FileWriter(int fd, size_t bufferSize = 1 << 20, size_t depth = 4);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Room left in the buffer being filled (a fresh one when it is full).
    char* space();
    size_t spaceSize() const { return bufferSize_ - fill_; }
    // Marks `n` bytes of `space()` as filled.
    void commit(size_t n);
    // Copies `size` bytes in.
    void append(const char* data, size_t size);

    // Writes what is left and waits for every write; false when one failed.
    bool finish();

  private:
    void handOver();
    void run();

    const int fd_;
    const size_t bufferSize_;
    std::vector<char> current_;
    size_t fill_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::vector<char>, size_t>> full_;
    std::vector<std::vector<char>> free_;
    size_t outstanding_;  // buffers not in `free_` nor `current_`
    bool closing_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace qn::devserver
