#include <gtest/gtest.h>

#include "core/QNLogger.h"
#include "support/LogCapture.h"

TEST(QNLogger, TagsLinesAndDefersMessagesBelowTheLevel) {
    qn::testing::LogCapture capture;
    bool built = false;
    QNLogger::debug([&] {
        built = true;
        return std::string("hidden");
    });
    QNLogger::info("shown");
    QNLogger::error([] { return std::string("bad: ") + "x"; });
    EXPECT_FALSE(built);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[INFO] shown", "[ERROR] bad: x"}));
}
