#include "platform/free_memory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <malloc.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvarin::platform;

namespace {

constexpr const char* kChildMode = "KELVARIN_TEST_ARENA_CHILD";
// More threads than the bound, so a bounded program must share arenas among them.
constexpr int kBusyThreads = 2 * kHeapArenas;

// The allocator's arenas, as malloc_info lists them.
int heap_arenas()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string_view info(text, size);
    int count = 0;
    for (auto at = info.find("<heap nr="); at != std::string_view::npos; at = info.find("<heap nr=", at + 1))
        ++count;
    std::free(text);
    return count;
}

// The arenas once kBusyThreads threads have each allocated and are all still alive: a thread
// that finds every arena in use is given a new one unless the program bounded them.
int arenas_with_busy_threads()
{
    std::latch allocated(kBusyThreads);
    std::latch counted(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kBusyThreads; ++i) {
        threads.emplace_back([&] {
            void* volatile block = std::malloc(4096);   // volatile: the pair must not be optimised away
            allocated.count_down();
            counted.wait();
            std::free(block);
        });
    }
    allocated.wait();
    const int arenas = heap_arenas();
    counted.count_down();
    for (auto& thread : threads)
        thread.join();
    return arenas;
}

// Whether a block of a card's per-file list size is still mapped on its own after one like it was
// freed: unbounded, the allocator raises its mapping bound to the freed block's size and serves
// the next one from an arena, where its pages stay after it is freed.
bool large_block_mapped_after_one_was_freed()
{
    constexpr std::size_t kListBytes = 2 * 1024 * 1024;
    void* volatile first = std::malloc(kListBytes);
    std::free(first);
    void* volatile second = std::malloc(kListBytes);
    const bool mapped = ::mallinfo2().hblks > 0;
    std::free(second);
    return mapped;
}

// This test program again in a fresh process with `test` alone, which answers what it counted
// as its exit status.
int answer_of_fresh_process(const char* test, bool bounded)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kChildMode, bounded ? "bounded" : "default", 1);
        const auto filter = std::string("--gtest_filter=BoundHeapArenas.") + test;
        ::execl("/proc/self/exe", "free_memory_child", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(BoundHeapArenas, ThreadsAliveAtOnceShareTheBoundedArenas)
{
    if (const char* mode = std::getenv(kChildMode)) {
        if (std::string_view(mode) == "bounded")
            bound_heap_arenas();
        std::fflush(nullptr);
        ::_exit(arenas_with_busy_threads());
    }
    // Unbounded, the busy threads spread over arenas of their own: the case the bound is for.
    constexpr const char* kTest = "ThreadsAliveAtOnceShareTheBoundedArenas";
    EXPECT_GT(answer_of_fresh_process(kTest, false), kHeapArenas);
    EXPECT_EQ(answer_of_fresh_process(kTest, true), kHeapArenas);
}

TEST(BoundHeapArenas, LargeBlocksStayMappedOnTheirOwnFromCardToCard)
{
    if (const char* mode = std::getenv(kChildMode)) {
        if (std::string_view(mode) == "bounded")
            bound_heap_arenas();
        std::fflush(nullptr);
        ::_exit(large_block_mapped_after_one_was_freed() ? 1 : 0);
    }
    constexpr const char* kTest = "LargeBlocksStayMappedOnTheirOwnFromCardToCard";
    EXPECT_EQ(answer_of_fresh_process(kTest, false), 0);
    EXPECT_EQ(answer_of_fresh_process(kTest, true), 1);
}
