#include <gtest/gtest.h>

#include <thread>

#include "core/logging/FileLogger.h"
#include "core/logging/QNLogger.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using qn::testing::LogCapture;
using qn::testing::ScopedLogLevel;

TEST(QNLogger, TagsLinesAndDefersMessagesBelowTheLevel) {
    ScopedLogLevel level("info");
    LogCapture capture;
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

TEST(QNLogger, LevelMatrix) {
    struct Case {
        std::string word;
        std::optional<qn::PlistValue> detailed;
        std::vector<std::string> written;
    };
    const std::vector<std::string> all{"[DEBUG] d", "[INFO] i", "[WARNING] w", "[ERROR] e"};
    const std::vector<std::string> fromInfo{"[INFO] i", "[WARNING] w", "[ERROR] e"};
    const Case cases[] = {
        {"debug", std::nullopt, all},
        {"DEBUG", std::nullopt, all},
        {"Debug", std::nullopt, all},
        {"info", std::nullopt, fromInfo},
        {"INFO", std::nullopt, fromInfo},
        {"", std::nullopt, fromInfo},
        {"verbose", std::nullopt, fromInfo},
        {"Warning", std::nullopt, {"[WARNING] w", "[ERROR] e"}},
        {"error", std::nullopt, {"[ERROR] e"}},
        {"critical", std::nullopt, {}},
        // The detailed-logging switch decides alone when it is a boolean.
        {"error", qn::PlistValue(false), fromInfo},
        {"critical", qn::PlistValue(true), all},
        {"debug", qn::PlistValue(false), fromInfo},
        {"error", qn::PlistValue("yes"), {"[ERROR] e"}},
        {"error", qn::PlistValue(1), {"[ERROR] e"}},
    };
    for (const auto& c : cases) {
        ScopedLogLevel level(c.word);
        level.store->set(c.detailed, "qnDetailedLogging");
        LogCapture capture;
        QNLogger::debug("d");
        QNLogger::info("i");
        QNLogger::warning("w");
        QNLogger::error("e");
        EXPECT_EQ(capture.lines(), c.written) << "word '" << c.word << "'";
    }
}

TEST(QNLogger, DetailedLoggingSwitchTakesEffectAtTheNextLine) {
    ScopedLogLevel level("info");
    LogCapture capture;
    QNLogger::debug("one");
    level.store->set(true, "qnDetailedLogging");
    QNLogger::debug("two");
    level.config->logLevelValue = "error";
    level.store->removeObject("qnDetailedLogging");
    QNLogger::info("three");
    level.config->logLevelValue = "info";
    QNLogger::info("four");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[DEBUG] two", "[INFO] four"}));
}
