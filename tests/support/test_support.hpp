#pragma once
// Helpers shared by every suite: a fresh temporary directory per test and assertions on Result
// values that print the error's text when they fail.

#include "result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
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
// The same, after creating the folders above `path` that are missing.
void write_file_creating_folders(const std::filesystem::path& path, std::string_view content);
// The names in `dir`, sorted, so a test can compare a whole directory with what it expects.
std::vector<std::string> entries_of(const std::filesystem::path& dir);

// Whether the program and the library under test carry the test seams (media roots, the
// dialog, opener and work endpoints, the update client's CA, the windowed program's announced
// address). A build for users has none: tests that drive a seam skip there, saying why.
#ifdef KELVARIN_TEST_HOOKS
inline constexpr bool kBuiltWithTestSeams = true;
#else
inline constexpr bool kBuiltWithTestSeams = false;
#endif
inline constexpr std::string_view kNoTestSeamsReason =
    "this build has no test seams; configure with -DKELVARIN_TEST_HOOKS=ON to run it";

// How long a test waits for what the program does in well under a second on an idle machine: a
// loaded two-core machine can take many times longer, and a wait that runs out must mean that
// it never came, not that the machine was busy.
inline constexpr std::chrono::seconds kPatience{60};

// Asks `condition` every `pause` until it holds; false once `limit` has passed. The caller's
// failure message says what it waited for. A condition that asks the running program (a command,
// its catalogue) waits longer between asks, so the asking does not slow what it waits for.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds pause = std::chrono::milliseconds(5));

// How many threads of this process carry `name` (as the program names its threads), so a test
// can wait until the work a named thread does is over.
std::size_t threads_named(std::string_view name);

template <typename T>
std::string error_text(const Result<T>& result)
{
    return result.is_error() ? result.error().message() : std::string();
}

}  // namespace kelvarin::testing

// First statement of a test (or of its fixture's SetUp) that needs the test seams.
#define SKIP_WITHOUT_TEST_SEAMS()                                                           \
    do {                                                                                    \
        if (!::kelvarin::testing::kBuiltWithTestSeams)                                      \
            GTEST_SKIP() << ::kelvarin::testing::kNoTestSeamsReason;                        \
    } while (0)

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
