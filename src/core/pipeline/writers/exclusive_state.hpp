#pragma once
// The two records that accompany a file written in place under its final name on a volume that
// cannot rename without replacing: the transaction record "exclusive-<token>.json" in the run's
// scope directory (written before the final file exists, removed last) and the attribute
// "com.kelvarin.copy-state" on the file ("writing" while bytes arrive, "complete" once it has
// its full size and is durable, removed when it is finished). Together they let a later run
// tell an interrupted copy from a user's file.

#include "core/fs/anchored_files.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::core::pipeline {

inline constexpr std::string_view kCopyStateAttribute = "com.kelvarin.copy-state";
inline constexpr std::size_t kExclusiveRecordLimit = 65536;

struct ExclusivePublishIntent {
    std::uint32_t schema_version = 1;
    std::string token;
    std::string relative_path;
    std::uint64_t expected_size = 0;

    std::string to_json() const;
    // Keys in any order, others ignored, the four required.
    static Result<ExclusivePublishIntent> parse(std::string_view text);
};

enum class ExclusivePublishPhase { Writing, Complete };

struct ExclusivePublishState {
    std::uint32_t schema_version = 1;
    std::string token;
    std::uint64_t expected_size = 0;
    ExclusivePublishPhase phase = ExclusivePublishPhase::Writing;
    bool operator==(const ExclusivePublishState&) const = default;

    std::string to_json() const;
    static Result<ExclusivePublishState> parse(std::string_view text);
};

enum class StateWrite { Create, Replace };

Result<void> set_exclusive_publish_state(int fd, const ExclusivePublishState& state, StateWrite mode);
Result<std::optional<ExclusivePublishState>> exclusive_publish_state(int fd);
Result<void> clear_exclusive_publish_state(int fd);

// Removes a transaction record only while it is still the file the writer created, then flushes
// its directory.
Result<void> unlink_owned_private_record(const std::filesystem::path& root, const std::filesystem::path& path,
                                         FileIdentity identity);

// The record's path relative to the destination root.
std::string exclusive_record_relative(const std::string& scope, const std::string& token);

}  // namespace kelvarin::core::pipeline
