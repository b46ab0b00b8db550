#pragma once
// Helpers shared by every suite: a fresh temporary directory per test and assertions on Result
// values that print the error's text when they fail.

#include "result.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvarin::testing {

// A new directory under $TMPDIR, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// The names in `dir`, sorted, so a test can compare a whole directory with what it expects.
std::vector<std::string> entries_of(const std::filesystem::path& dir);

template <typename T>
std::string error_text(const Result<T>& result)
{
    return result.is_error() ? result.error().message() : std::string();
}

}  // namespace kelvarin::testing

#define EXPECT_OK(expr)                                                                     \
    do {                                                                                    \
        const auto& _r = (expr);                                                            \
        EXPECT_FALSE(_r.is_error()) << #expr << " failed: " << _r.error().message();        \
    } while (0)
#define ASSERT_OK(expr)                                                                     \
    do {                                                                                    \
        const auto& _r = (expr);                                                            \
        ASSERT_FALSE(_r.is_error()) << #expr << " failed: " << _r.error().message();        \
    } while (0)
#define EXPECT_ERROR_TEXT(expr, text)                                                       \
    do {                                                                                    \
        const auto& _r = (expr);                                                            \
        ASSERT_TRUE(_r.is_error()) << #expr << " succeeded, expected: " << (text);          \
        EXPECT_EQ(_r.error().message(), (text));                                            \
    } while (0)
