#include "shell/window/gtk/frame_placement.hpp"

#include <gtest/gtest.h>

namespace kelvarin::shell::window {
namespace {

TEST(FramePlacement, AFrameIsReachableOnlyWithItsTitleBarOnAMonitor)
{
    const std::vector<ScreenArea> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        WindowState frame;
        bool reachable;
    };
    const Case cases[] = {
        {{1280, 820, 100, 100}, true},
        {{1280, 820, 2000, 50}, true},        // on the second monitor
        {{1280, 820, -1200, 10}, true},       // mostly off the left edge, 80 pixels still on screen
        {{1280, 820, -1250, 10}, false},      // only 30 pixels left to grab
        {{1280, 820, 100, -20}, false},       // title bar above the top edge
        {{1280, 820, 100, 1050}, false},      // title bar below the bottom edge
        {{1280, 820, 3300, 100}, false},      // where a third monitor used to be
        {{1280, 820, 2500, 1000}, false},     // below the shorter second monitor's bottom
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_reachable(c.frame, monitors), c.reachable) << c.frame.x << "," << c.frame.y;
    EXPECT_FALSE(frame_reachable(WindowState{1280, 820, 0, 0}, {}));
}

}  // namespace
}  // namespace kelvarin::shell::window
