#include "core/app_paths.hpp"

#include "support/environment_override.hpp"
#include "support/test_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::testing;

namespace {

// A save typed where there is no dialog starts in a folder that exists: the download folder the
// desktop names when it is there, else HOME; never a bare name.
TEST(SaveFolder, IsTheDesktopsDownloadFolderWhenItExistsElseHome)
{
    TempDir root;
    const auto home = root.path() / "home";
    std::filesystem::create_directories(home / ".config");
    EnvironmentOverride home_set("HOME", home.string());
    EnvironmentOverride config_set("XDG_CONFIG_HOME", (home / ".config").string());

    struct Case {
        std::string_view what;
        std::string_view user_dirs;   // the desktop's names ("" : none written)
        bool make_folder;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"named and there", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", true, home / "Téléchargements"},
        {"named, not there", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", false, home},
        {"named as HOME itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", false, home},
        {"not named", "", false, home},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(home / "Téléchargements");
        std::filesystem::remove(home / ".config" / "user-dirs.dirs");
        if (!c.user_dirs.empty())
            write_file(home / ".config" / "user-dirs.dirs", c.user_dirs);
        if (c.make_folder)
            std::filesystem::create_directories(c.expected);
        // GLib keeps the names it read; the desktop's file changed.
        g_reload_user_special_dirs_cache();
        auto folder = core::save_folder();
        ASSERT_OK(folder);
        EXPECT_TRUE(std::filesystem::equivalent(*folder, c.expected)) << c.what << ": " << *folder;
    }
}

}  // namespace
