#ifdef KELVARIN_TEST_HOOKS

#include "core/test_point.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace kelvarin::core {

namespace {

struct Wanted {
    std::string name;   // empty: no point asked for
    long long pass = 1;
};

const Wanted& wanted()
{
    static const Wanted value = [] {
        Wanted parsed;
        const char* text = std::getenv("KELVARIN_TEST_POINT");
        if (!text || !*text)
            return parsed;
        std::string_view view(text);
        const auto colon = view.rfind(':');
        parsed.name = std::string(view.substr(0, colon));
        if (colon != std::string_view::npos)
            parsed.pass = std::atoll(text + colon + 1);
        return parsed;
    }();
    return value;
}

std::atomic<long long> g_passes{0};

}  // namespace

void test_point(std::string_view name)
{
    const auto& point = wanted();
    if (point.name.empty() || name != point.name)
        return;
    const auto pass = g_passes.fetch_add(1) + 1;
    if (pass != point.pass)
        return;
    const std::string what = std::string(name) + " " + std::to_string(pass);
    const char* release = std::getenv("KELVARIN_TEST_POINT_RELEASE");
    if (!release || !*release)
        hold_for_test(what);
    announce_test_point(what);
    std::error_code error;
    while (std::filesystem::exists(release, error))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void test_point(std::string_view name, std::size_t which)
{
    const auto& point = wanted();
    // Only a point asked for by this name is spelt out; every other pass costs a comparison.
    if (point.name.size() <= name.size() || !std::string_view(point.name).starts_with(name) ||
        point.name[name.size()] != '@')
        return;
    test_point(std::string(name) + "@" + std::to_string(which));
}

void announce_test_point(std::string_view what)
{
    std::fprintf(stdout, "kelvarin-test-point: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stdout);
}

void wait_until_killed()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void hold_for_test(std::string_view what)
{
    announce_test_point(what);
    wait_until_killed();
}

}  // namespace kelvarin::core

#endif
