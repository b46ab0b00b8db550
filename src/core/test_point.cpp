#ifdef KELVARIN_TEST_HOOKS

#include "core/test_point.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvarin::core {

namespace {

struct Wanted {
    std::string name;
    long long pass = 1;
    std::atomic<long long> passes{0};
};

// "<name>[:<n>]", or several such separated by commas: a journey may hold one thread at one point
// (a copy between two batches) and wait at another for what a second thread did meanwhile.
const std::vector<std::unique_ptr<Wanted>>& wanted()
{
    static const std::vector<std::unique_ptr<Wanted>> value = [] {
        std::vector<std::unique_ptr<Wanted>> parsed;
        const char* text = std::getenv("KELVARIN_TEST_POINT");
        if (!text || !*text)
            return parsed;
        std::string_view rest(text);
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (item.empty())
                continue;
            auto point = std::make_unique<Wanted>();
            const auto colon = item.rfind(':');
            point->name = std::string(item.substr(0, colon));
            if (colon != std::string_view::npos)
                point->pass = std::atoll(std::string(item.substr(colon + 1)).c_str());
            parsed.push_back(std::move(point));
        }
        return parsed;
    }();
    return value;
}

// Whether the release file still holds the point `what` ("<name> <n>"): while it exists it holds
// every point, unless it names points on lines of their own, then only those, so a test can let one
// held thread go on and keep another.
bool holds(const char* release, const std::string& what)
{
    std::ifstream file(release);
    if (!file)
        return false;
    bool names_points = false;
    for (std::string line; std::getline(file, line);) {
        if (line == what)
            return true;
        const auto space = line.rfind(' ');
        names_points = names_points || (space != std::string::npos && space > 0 && space + 1 < line.size() &&
                                        line.find_first_not_of("0123456789", space + 1) == std::string::npos);
    }
    return !names_points;
}

}  // namespace

void test_point(std::string_view name)
{
    // Every entry of the name counts every pass, so one point may be named for several passes
    // ("copy-run-starting:1,copy-run-starting:2": a run and the retry after it).
    std::optional<long long> held;
    for (const auto& point : wanted())
        if (name == point->name && point->passes.fetch_add(1) + 1 == point->pass)
            held = point->pass;
    if (!held)
        return;
    const std::string what = std::string(name) + " " + std::to_string(*held);
    const char* release = std::getenv("KELVARIN_TEST_POINT_RELEASE");
    if (!release || !*release)
        hold_for_test(what);
    announce_test_point(what);
    while (holds(release, what))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void test_point(std::string_view name, std::size_t which)
{
    // Only a point asked for by this name is spelt out; every other pass costs a comparison.
    for (const auto& point : wanted())
        if (point->name.size() > name.size() && std::string_view(point->name).starts_with(name) &&
            point->name[name.size()] == '@')
            return test_point(std::string(name) + "@" + std::to_string(which));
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
