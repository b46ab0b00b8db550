/*
 * Turns one event of each drag phase into compact JSON and compares the whole text, so key order
 * and absent keys count too.
 */
#include "shell/window/drag_drop_event.hpp"

#include <gtest/gtest.h>

namespace kelvarin::shell::window {
namespace {

TEST(DragDropEvent, PayloadCarriesPathsOnlyOnDropAndNoPositionOnLeave)
{
    struct Case {
        DragDropEvent event;
        std::string_view json;
    };
    // A drop without paths still writes an empty "paths" array, while enter and over leave the key
    // out. Leave has no position to give, so its key is missing rather than null.
    const Case cases[] = {
        {{DragDropPhase::Enter, {}, DragPosition{10, 20}}, R"({"type":"enter","position":{"x":10,"y":20}})"},
        {{DragDropPhase::Over, {}, DragPosition{11, 21}}, R"({"type":"over","position":{"x":11,"y":21}})"},
        {{DragDropPhase::Drop, {"/媒体/a.mov", "/b"}, DragPosition{12, 22}},
         R"({"type":"drop","paths":["/媒体/a.mov","/b"],"position":{"x":12,"y":22}})"},
        {{DragDropPhase::Drop, {}, DragPosition{0, 0}}, R"({"type":"drop","paths":[],"position":{"x":0,"y":0}})"},
        {{DragDropPhase::Leave, {}, std::nullopt}, R"({"type":"leave"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::to_compact_json(drag_drop_payload(c.event)), c.json);
}

}  // namespace
}  // namespace kelvarin::shell::window
