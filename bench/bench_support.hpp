#pragma once
// Small pieces the benchmark programs share: their data and their statistics.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace kelvarin::bench {

// `size` bytes of `random` at `path`: content that no file system compresses or deduplicates.
inline void write_random(const std::filesystem::path& path, std::size_t size, std::mt19937_64& random)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(std::min<std::size_t>(size / sizeof(std::uint64_t) + 1, 1 << 17));
    while (size > 0) {
        for (auto& word : block)
            word = random();
        auto n = std::min(size, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        size -= n;
    }
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace kelvarin::bench
