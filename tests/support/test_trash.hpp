#pragma once
// The Trash of a test process: HOME and XDG_DATA_HOME point into a temp dir before GLib first reads
// them (it keeps that answer for the life of the process), so nothing is ever trashed into a real
// user's home. When GLib already settled elsewhere, `usable()` is false and the tests that trash
// are skipped.

#include "support/test_support.hpp"

#include <filesystem>

namespace kelvarin::testing {

class TestTrash {
public:
    static const TestTrash& instance();
    bool usable() const { return usable_; }
    std::filesystem::path files() const { return data_ / "Trash" / "files"; }
    std::filesystem::path info() const { return data_ / "Trash" / "info"; }

private:
    TestTrash();
    TempDir home_;
    std::filesystem::path data_;
    bool usable_ = false;
};

}  // namespace kelvarin::testing
