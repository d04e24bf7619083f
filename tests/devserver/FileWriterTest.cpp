// The upload writer in-process: every byte reaches the file in order,
// whatever the body's size against the buffers and the announced size, and a
// failed write is reported.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "FileWriter.h"
#include "support/TempHome.h"

using qn::devserver::FileWriter;

namespace {

// Pushes bodies with a known pattern through FileWriter into a descriptor and checks what finish()
// reports and, for a real file, what was stored. Bytes go in either by append(), in pieces of a
// chosen size, or by filling space() and calling commit(). finish() comes last and gives the
// verdict on all writes; the tests open and close the descriptor themselves.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    // A byte always differs from the one 64 places later (index 0 gives 'a', index 64 gives 'k'),
    // so buffers that are swapped, repeated or lost show up in the comparison.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 13) % 26);
    return bytes;
}

struct WriterCase {
    const char* name;
    size_t bodySize;
    // Only an announcement, which may be too small or missing; the body must arrive whole all the
    // same.
    std::optional<size_t> announced;
    // Must be at least 1 when append() is used, or the loop would never advance. The direct case
    // ignores it, hence its 0.
    size_t pieceSize;  // how the body arrives
    bool direct;       // through space()/commit() rather than append()
};

}  // namespace

TEST(FileWriter, WritesEveryByteInOrderWhateverTheSizes) {
    // Tiny buffers make small bodies go round often: 50 * 64 + 3 = 3203 bytes pass through two
    // buffers and end in a partly filled one.
    constexpr size_t kBuffer = 64;
    constexpr size_t kDepth = 2;
    const WriterCase cases[] = {
        {"empty body", 0, 0, 1, false},
        {"one byte", 1, 1, 1, false},
        {"fits the first buffer", 40, 40, 7, false},
        {"exactly one buffer", kBuffer, kBuffer, kBuffer, false},
        {"one byte past a buffer", kBuffer + 1, kBuffer + 1, 5, false},
        {"many buffers through few", 50 * kBuffer + 3, 50 * kBuffer + 3, 33, false},
        {"many buffers, read in place", 50 * kBuffer + 3, 50 * kBuffer + 3, 0, true},
        {"announced smaller than sent", 10 * kBuffer, 10, 9, false},
        {"nothing announced", 10 * kBuffer + 1, std::nullopt, 100, false},
    };
    qn::testing::TempHome dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.root() / "out";
        // All cases reuse one path, so without O_TRUNC a shorter body would keep the tail of a
        // longer one before it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string body = pattern(c.bodySize);
        bool finished = false;
        {
            // The inner scope ends the writer before its descriptor is closed.
            FileWriter writer(fd, c.announced, kBuffer, kDepth);
            for (size_t at = 0; at < body.size();) {
                if (c.direct) {
                    // Asked for again in every round, because commit() uses up part of the room.
                    char* room = writer.space();
                    const size_t n = std::min(writer.spaceSize(), body.size() - at);
                    std::copy_n(body.data() + at, n, room);
                    writer.commit(n);
                    at += n;
                } else {
                    const size_t n = std::min(c.pieceSize, body.size() - at);
                    writer.append(body.data() + at, n);
                    at += n;
                }
            }
            finished = writer.finish();
        }
        ::close(fd);
        EXPECT_TRUE(finished);
        EXPECT_EQ(qn::testing::readFile(path), body);
    }
}

TEST(FileWriter, ReportsAFailedWriteForSmallAndLargeBodies) {
    // 10 bytes fit into one buffer of 64, while 1000 need 16 and have to pass through two, so
    // writes already fail while data is still being appended. Either way the failure must reach
    // finish().
    for (const size_t size : {size_t(10), size_t(1000)}) {
        SCOPED_TRACE(size);
        // A descriptor open for reading only: every write fails.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        FileWriter writer(fd, size, 64, 2);
        const std::string body = pattern(size);
        writer.append(body.data(), body.size());
        EXPECT_FALSE(writer.finish());
        ::close(fd);
    }
}
