/*
 * Checks that file URIs for this machine become decoded paths in their given order, while other
 * hosts, other schemes, names that are not UTF-8 and plain text are left out.
 */
#include "shell/window/gtk/dropped_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kelvarin::shell::window {
namespace {

TEST(DroppedFiles, OnlyLocalFilesWithTextNamesBecomePaths)
{
    // One byte is held back from gethostname, so the zeroed buffer stays terminated even when the
    // name is cut short.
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
