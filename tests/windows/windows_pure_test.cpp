// The indicator's placement and the JSON form of a status, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "windows/windows.hpp"

namespace tirva::windows {
namespace {

// One row of the table. The name is printed when the row fails; an empty expected value means that
// no position can be given.
struct PositionCase {
    const char* name;
    std::optional<shell::Monitor> monitor;
    std::optional<Position> expected;
};

TEST(IndicatorPosition, CentredAboveTheBottomOfThePrimaryMonitor) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    // At scale 1 the pill is 480 wide, and its height and the gap below it take 158: x = (1920 -
    // 480) / 2 = 720 and y = 1080 - 158 = 922. Both grow with the scale: at 2, x = (3840 - 960) /
    // 2 = 1440 and y = 2160 - 316 = 1844. The monitor's own origin is added. Results outside 32
    // bits stop at the limits, and a scale that is not a number gives 0.
    const PositionCase cases[] = {
        {"1080p", shell::Monitor{0, 0, 1920, 1080, 1.0}, Position{720, 922}},
        {"4k at scale 2", shell::Monitor{0, 0, 3840, 2160, 2.0}, Position{1440, 1844}},
        // y = 1080 - 120 - 77.5 = 882.5, rounded away from zero.
        {"scale 1.25", shell::Monitor{0, 0, 1920, 1080, 1.25}, Position{660, 883}},
        {"left of the origin", shell::Monitor{-1920, 0, 1920, 1080, 1.0}, Position{-1200, 922}},
        {"below another", shell::Monitor{0, 1080, 1920, 1080, 1.0}, Position{720, 2002}},
        // x = (1 - 480) / 2 = -239.5, away from zero.
        {"negative half", shell::Monitor{0, 0, 1, 1080, 1.0}, Position{-240, 922}},
        {"saturates high", shell::Monitor{kMax, kMax, 4'000'000'000u, 4'000'000'000u, 1.0},
         Position{kMax, kMax}},
        {"saturates low", shell::Monitor{0, 0, 0, 0, 1e10}, Position{kMin, kMin}},
        {"not a number", shell::Monitor{0, 0, 1920, 1080, std::nan("")}, Position{0, 0}},
        {"no primary monitor", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indicator_position(c.monitor), c.expected) << c.name;
    }
}

TEST(SerializeStatus, CompactObjectWithStateFirst) {
    const std::pair<Status, const char*> cases[] = {
        {Status::idle(), R"({"state":"idle"})"},
        {Status::listening(), R"({"state":"listening"})"},
        {Status::transcribing(), R"({"state":"transcribing"})"},
        {Status::error("No mic \"here\"\n\x01 é"),
         "{\"state\":\"error\",\"message\":\"No mic \\\"here\\\"\\n\\u0001 é\"}"},
    };
    for (const auto& [status, expected] : cases) {
        // The text already in the string must survive: serialize_status appends and does not
        // overwrite.
        std::string out = "[";
        serialize_status(status, out);
        EXPECT_EQ(out, std::string("[") + expected);
    }
}

}  // namespace
}  // namespace tirva::windows
