/*
 * Checks which messages a filter lets through, how a line looks on standard error and how a fatal
 * stop reports itself. The filter comes from TIRVA_LOG and takes effect in init(), so a test that
 * changes the variable has to call init() afterwards, and once more after unsetting it. Capture
 * sees messages independently of that filter.
 */
#include "common/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tirva::log {
namespace {

struct FilterCase {
    const char* filter;
    const char* target;
    Level level;
    bool passes;
};

TEST(LogFilter, DirectivesMatchTargetsAndTheirChildren) {
    // The most specific directive wins, in whichever order they are written:
    // tirva_lib::engine=debug beats tirva_lib=warn. A target covers its children only at "::", so
    // tirva_libx is not one of them. A bare level applies to every target without a directive of
    // its own, and an empty filter shows errors only. Spaces, letter case and an empty last
    // directive do not matter.
    const FilterCase cases[] = {
        {"tirva_lib=info", "tirva_lib", Level::Info, true},
        {"tirva_lib=info", "tirva_lib::engine", Level::Warn, true},
        {"tirva_lib=info", "tirva_lib::engine", Level::Debug, false},
        {"tirva_lib=info", "tirva_libx", Level::Error, false},
        {"tirva_lib=info", "other", Level::Error, false},
        {"tirva_lib=warn,tirva_lib::engine=debug", "tirva_lib::engine", Level::Debug, true},
        {"tirva_lib=warn,tirva_lib::engine=debug", "tirva_lib::engine::x", Level::Debug, true},
        {"tirva_lib=warn,tirva_lib::engine=debug", "tirva_lib::settings", Level::Info, false},
        {"tirva_lib::engine=debug,tirva_lib=warn", "tirva_lib::engine", Level::Debug, true},
        {"debug", "anything", Level::Debug, true},
        {"debug", "anything", Level::Trace, false},
        {"warn,tirva_lib=off", "tirva_lib::engine", Level::Error, false},
        {"warn,tirva_lib=off", "other", Level::Warn, true},
        {"", "tirva_lib", Level::Error, true},
        {"", "tirva_lib", Level::Warn, false},
        {"tirva_lib = INFO , ", "tirva_lib::api", Level::Info, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Filter::parse(c.filter).allows(c.target, c.level), c.passes)
            << "filter \"" << c.filter << "\" target " << c.target << " level "
            << level_name(c.level);
    }
}

// The line layout: time stamp, level, target and message on standard error, filtered by TIRVA_LOG.
TEST(Log, WritesFilteredLinesWithTimeLevelAndTarget) {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char path[] = "/tmp/tirva-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Flushing before each switch of descriptor 2 keeps buffered text on the side where it was
    // written.
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);

    setenv("TIRVA_LOG", "tirva_lib::engine=info", 1);
    setenv("TIRVA_LOG_STYLE", "never", 1);
    init();
    info("tirva_lib::engine", "typed {} ms after release", 12);
    info("tirva_lib::settings", "not shown");
    unsetenv("TIRVA_LOG");
    unsetenv("TIRVA_LOG_STYLE");
    init();

    fflush(stderr);
    // Standard error is put back before the checks, because an ASSERT that fails leaves the test
    // at once.
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[512];
    ssize_t n;
    // Descriptor 2 shared its file position with fd, which therefore stands at the end of the
    // written text.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    close(fd);
    unlink(path);

    EXPECT_NE(out.find("INFO  tirva_lib::engine] typed 12 ms after release"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("not shown"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no colour with TIRVA_LOG_STYLE=never";
    // Keeps the fixed positions read below inside the text.
    ASSERT_GE(out.size(), 29u);
    EXPECT_EQ(out[0], '[');
    EXPECT_EQ(out.substr(5, 1), "-") << out;  // [YYYY-
}

TEST(Log, CaptureSeesEveryLevelWhateverTheFilter) {
    Capture capture;
    debug("tirva_lib::engine", "detail {}", 1);
    EXPECT_TRUE(capture.contains("tirva_lib::engine", Level::Debug, "detail 1"));
    // Capture compares the target exactly; unlike in a filter, a parent does not stand for its
    // children.
    EXPECT_FALSE(capture.contains("tirva_lib", Level::Debug, "detail 1"));
}

// The reason for a stop is on standard error exactly once, whether the filter shows the
// program's errors or hides them.
TEST(Log, FatalWritesItsReasonOnceAndExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Looks for the line a second time, starting just after the first hit, so both a missing and a
    // repeated reason fail.
    auto once = ::testing::Truly([](const std::string& err) {
        const std::string line = "config file has a parent dir: because";
        const auto first = err.find(line);
        return first != std::string::npos && err.find(line, first + 1) == std::string::npos;
    });
    // The first filter shows the program's errors, the second hides everything and the third names
    // only another target.
    for (const char* filter : {"tirva_lib=info", "off", "other=error"}) {
        SCOPED_TRACE(filter);
        EXPECT_EXIT(
            {
                setenv("TIRVA_LOG", filter, 1);
                init();
                fatal("config file has a parent dir", "because");
            },
            ::testing::ExitedWithCode(101), once);
    }
}

}  // namespace
}  // namespace tirva::log
