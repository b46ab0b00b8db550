/*
 * Sets the environment first and asks GLib second; since the single instance is built on first
 * use, instance() must run before other code asks GLib for these folders.
 */
#include "support/test_trash.hpp"

#include <cstdlib>
#include <glib.h>

namespace kelvarin::testing {

const TestTrash& TestTrash::instance()
{
    static TestTrash trash;
    return trash;
}

TestTrash::TestTrash()
{
    ::setenv("HOME", home_.path().c_str(), 1);
    data_ = home_ / "data";
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    usable_ = std::filesystem::path(g_get_home_dir()) == home_.path() &&
              std::filesystem::path(g_get_user_data_dir()) == data_;
}

}  // namespace kelvarin::testing
