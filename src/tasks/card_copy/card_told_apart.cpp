#include "tasks/card_copy/card_told_apart.hpp"

#include "core/encoding/hashing.hpp"
#include "core/media/card_fingerprint.hpp"
#include "core/mhl/file_hash.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "store/card_sessions/copied_files_ledger.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace kelvarin::tasks {

namespace {

// The smallest files are asked about: a sidecar or a thumbnail is read in a moment, where a clip
// would hold the plan for as long as it takes to read.
constexpr std::size_t kFilesAskedAbout = 256;
constexpr std::uint64_t kLargestFileRead = 64ull << 20;

Result<std::string> content_digest(const std::filesystem::path& path)
{
    auto file = TRY(core::pipeline::open_regular_file_no_follow(path, false));
    return core::xxh64_hex(TRY(core::mhl::xxh64_of_reader(std::move(file))));
}

}  // namespace

Result<std::string> card_id_told_apart(store::Connection& connection, const std::string& card_id,
                                       const std::filesystem::path& mount, std::span<const core::scanner::Clip> clips,
                                       const std::optional<std::string>& volume_identity, std::string_view label,
                                       std::uint64_t total_bytes)
{
    const auto smaller = [](const store::FileKeyView& a, const store::FileKeyView& b) {
        return a.size != b.size ? a.size < b.size : a.rel_path < b.rel_path;
    };
    // The smallest files of the card, gathered a bounded number at a time: a card of a hundred
    // thousand files is not listed again beside its scan.
    std::vector<store::FileKeyView> keys;
    keys.reserve(2 * kFilesAskedAbout);
    const auto keep_smallest = [&] {
        if (keys.size() <= kFilesAskedAbout)
            return;
        std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(kFilesAskedAbout), keys.end(), smaller);
        keys.resize(kFilesAskedAbout);
    };
    for (const auto& clip : clips)
        for (const auto& file : clip.files) {
            keys.push_back({file.relative_path, file.size,
                            file.modified && file.modified->seconds > 0 ? file.modified->seconds : 0});
            if (keys.size() == keys.capacity())
                keep_smallest();
        }
    keep_smallest();
    std::sort(keys.begin(), keys.end(), smaller);

    const auto known = TRY(store::first_known_file(connection, card_id, keys));
    if (!known || !known->xxh64)
        return card_id;
    const auto& file = keys[known->index];
    if (file.size > kLargestFileRead)
        return card_id;
    auto digest = content_digest(mount / std::string(file.rel_path));
    if (digest.is_error() || *digest == *known->xxh64)
        return card_id;
    return core::card_fingerprint(volume_identity, fmt::format("{}|{}", label, *digest), total_bytes);
}

}  // namespace kelvarin::tasks
