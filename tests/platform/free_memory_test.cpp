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
constexpr int kBusyThreads = 8;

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

// This test program again in a fresh process, which answers its arena count as its exit status.
int arenas_in_fresh_process(bool bounded)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kChildMode, bounded ? "bounded" : "default", 1);
        ::execl("/proc/self/exe", "free_memory_child", "--gtest_filter=BoundHeapArenas.*", static_cast<char*>(nullptr));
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
    EXPECT_GT(arenas_in_fresh_process(false), kHeapArenas);
    EXPECT_EQ(arenas_in_fresh_process(true), kHeapArenas);
}
