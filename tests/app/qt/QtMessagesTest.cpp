// Qt's own messages reach the app's log a few at a time, one line each, and not standard error.
#include "app/qt/QtMessages.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <mutex>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The macro defines a function, engineCategory(), whose category carries this name, so qCWarning
// below passes "qt.webenginecontext" to the message handler while plain qWarning passes "default".
Q_LOGGING_CATEGORY(engineCategory, "qt.webenginecontext")

struct Lines {
    // Held by the sink and by get(), so a message logged on another thread cannot change the
    // vector while a test copies it.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The function returned keeps a pointer to this object, so a Lines must outlive the route it
    // is given to; the tests declare it first for that reason.
    QtMessages::Log log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

TEST(QtMessages, AMessageIsOneLineWithItsCategory) {
    // Blank lines are dropped and the ends of each line trimmed, but the two spaces inside "*
    // in-process-gpu" stay.
    EXPECT_EQ(QtMessages::logLine("qt.webenginecontext",
                                  "\n\nGL Type: desktop\n  Surface Type: OpenGL\n\nInit Parameters:"
                                  "\n  *  in-process-gpu  \n"),
              "QT qt.webenginecontext: GL Type: desktop; Surface Type: OpenGL; Init Parameters:; "
              "*  in-process-gpu");
    EXPECT_EQ(QtMessages::logLine("default", "Sandboxing disabled by user."),
              "QT Sandboxing disabled by user.");
    EXPECT_EQ(QtMessages::logLine(nullptr, "x"), "QT x");
}

TEST(QtMessages, AFloodIsCutToABurstAndCountedAndTheHandlerIsGivenBack) {
    Lines lines;
    // Three lines per 200 ms. The category message and floods 0 and 1 use them up, which leaves 19
    // - 2 = 17 messages only counted.
    const BurstLimit::Limits limits{3, 200ms};
    {
        auto route = QtMessages::routeTo(lines.log(), limits);
        qCWarning(engineCategory, "GL Type: desktop\nSurface Type: OpenGL");
        for (int i = 0; i < 19; ++i) {
            qWarning("flood %d", i);
        }
        EXPECT_EQ(lines.get(),
                  (std::vector<std::string>{"QT qt.webenginecontext: GL Type: desktop; Surface "
                                            "Type: OpenGL",
                                            "QT flood 0", "QT flood 1"}));
        // Once the window has passed, the next message brings the held-back count out ahead of
        // itself: 3 + 1 + 1 = 5 lines.
        std::this_thread::sleep_for(limits.window + 50ms);
        qWarning("after the flood");
        const auto got = lines.get();
        ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
        EXPECT_EQ(got[3], "QT 17 more Qt messages not shown");
        EXPECT_EQ(got[4], "QT after the flood");
    }
    qWarning("once the route has gone");
    EXPECT_EQ(lines.get().size(), 5u) << "the handler Qt had before is back";
}

TEST(QtMessages, TheLatestRouteWins) {
    Lines first, second;
    auto a = QtMessages::routeTo(first.log());
    auto b = QtMessages::routeTo(second.log());
    qWarning("one");
    a = {}; // an earlier route letting go does not end the later one
    qWarning("two");
    EXPECT_TRUE(first.get().empty());
    EXPECT_EQ(second.get(), (std::vector<std::string>{"QT one", "QT two"}));
}

} // namespace
} // namespace ostrel
