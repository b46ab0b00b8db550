#include "core/verify/read_buffers.hpp"

#include "core/encoding/hashing.hpp"
#include "core/verify/destination_verification.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace kelvarin;
using namespace kelvarin::core::verify;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

TEST(ReadBufferPool, SizesBuffersToTheLargestFileAndGivesThemToTheNextPass)
{
    ReadBufferPool pool(kReadBlock);
    const std::byte* small = nullptr;
    {
        auto lease = pool.take(16 * 1024);
        small = lease.bytes().data();
        EXPECT_EQ(lease.bytes().size(), 64u * 1024) << "a card of stills needs no read block";
    }
    EXPECT_EQ(pool.kept_bytes(), 64u * 1024);
    {
        // Taken again by the next pass of small files, also while a large pass holds its own.
        auto large = pool.take(3ull << 30);
        EXPECT_EQ(large.bytes().size(), kReadBlock) << "files larger than a block are read a block at a time";
        auto again = pool.take(20 * 1024);
        EXPECT_EQ(again.bytes().data(), small);
    }
    // Both given back: the pool keeps no more than its bound, the largest first.
    EXPECT_EQ(pool.kept_bytes(), kReadBlock);
    {
        auto reused = pool.take(100 * 1024);
        EXPECT_EQ(reused.bytes().size(), kReadBlock) << "a kept buffer that is large enough serves smaller files";
        EXPECT_EQ(pool.kept_bytes(), 0u);
    }
    pool.release_kept();
    EXPECT_EQ(pool.kept_bytes(), 0u);
}

// The hash of a file read in several blocks, the last one partial, and of files exactly as large as
// a buffer, must be the hash of its content: a buffer sized to the data must not cut a file short.
TEST(ReadBufferPool, VerificationReadsFilesOfEverySizeWholeThroughPooledBuffers)
{
    TempDir dir;
    std::mt19937_64 random(7);
    std::vector<VerifyTarget> targets;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{64 * 1024 - 1}, std::size_t{64 * 1024},
                             std::size_t{64 * 1024 + 1}, kReadBlock, kReadBlock + 4097}) {
        std::string content(size, '\0');
        for (auto& c : content)
            c = static_cast<char>(random());
        auto name = "f" + std::to_string(size);
        write_file(dir / name, content);
        targets.push_back({core::xxh64(content), name, size});
    }
    ReadBufferPool pool(kReadBlock);
    core::pipeline::Progress progress{0, 0};
    std::atomic<bool> cancel{false};
    // Small files only, then every file: the second pass takes no smaller buffer than it needs.
    for (auto count : {std::size_t{5}, targets.size()}) {
        std::vector<VerifyTarget> pass(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(count));
        auto report = verify_dest_with_buffers(dir.path(), pass, VerifyMode::Full, &progress, cancel, pool);
        ASSERT_OK(report);
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().path << ": " << report->issues.front().message;
        EXPECT_EQ(report->file_count, count);
        EXPECT_GT(pool.kept_bytes(), 0u) << "the pass gave its buffer back";
    }
    EXPECT_EQ(pool.kept_bytes(), kReadBlock);
}

}  // namespace
