#include "shell/plugins/opener.hpp"

#include "support/environment_override.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kelvarin::shell {
namespace {

using testing::EnvironmentOverride;

// A headless machine: no display, and no session bus a file manager could answer on. The reveal
// says nothing can show the file, so the interface can show it itself; nothing is started.
TEST(SystemOpener, WithoutDisplayOrFileManagerARevealIsRefused)
{
    testing::TempDir dir;
    testing::write_file(dir / "report.html", "<html></html>");
    EnvironmentOverride display("DISPLAY", "");
    EnvironmentOverride wayland("WAYLAND_DISPLAY", "");
    EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    SystemOpener opener;
    EXPECT_ERROR_TEXT(opener.reveal(dir / "report.html"), "没有可以显示文件的文件管理器");
    EXPECT_ERROR_TEXT(opener.reveal(dir / "gone.html"), "cannot reveal " + (dir / "gone.html").string() + ": no such file or folder");
}

}  // namespace
}  // namespace kelvarin::shell
