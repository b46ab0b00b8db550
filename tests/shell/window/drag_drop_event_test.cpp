#include "shell/window/drag_drop_event.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kelvarin::shell::window {
namespace {

TEST(DragDropEvent, PayloadCarriesPathsOnlyOnDropAndNoPositionOnLeave)
{
    struct Case {
        DragDropEvent event;
        std::string_view json;
    };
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

TEST(DragDropEvent, OnlyLocalFilesWithTextNamesBecomePaths)
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::vector<std::string> uris{
        "file:///media/card/A001C001.MXF",
        "file:///home/u/%E7%B4%A0%E6%9D%90%20A/clip%2001.mov",   // percent-encoded UTF-8 and spaces
        "file://localhost/tmp/x",
        std::string("file://") + host + "/tmp/this-host",
        "file://nas.example/share/clip.mov",                        // another machine's file
        "https://example.com/clip.mov",
        "file:///tmp/%FF%FE.mov",                                   // not valid UTF-8
        "not a uri",
    };
    EXPECT_EQ(local_paths_from_uris(uris),
              (std::vector<std::string>{"/media/card/A001C001.MXF", "/home/u/素材 A/clip 01.mov", "/tmp/x",
                                        "/tmp/this-host"}));
}

}  // namespace
}  // namespace kelvarin::shell::window
