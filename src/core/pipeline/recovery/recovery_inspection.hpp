#pragma once
// A read-only view of what an interrupted copy left on a destination, shown before the user
// retries or resumes: files half written under their final names, and the reasons an automatic
// recovery is not possible. Writes nothing.

#include "core/encoding/json.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

struct CopyRecoveryFile {
    std::string path;
    std::uint64_t actual_bytes = 0;
    std::uint64_t expected_bytes = 0;
    bool operator==(const CopyRecoveryFile&) const = default;
};

struct CopyRecoveryInspection {
    std::vector<CopyRecoveryFile> files;
    std::vector<std::string> blockers;

    // {"files": [{"path","actualBytes","expectedBytes"}], "blockers": [...]}
    OrderedJson to_json() const;
};

// Never fails: every failure becomes a blocker.
CopyRecoveryInspection inspect_copy_recovery(
    const std::filesystem::path& root, const platform::FilesystemTypes& types = platform::system_filesystem_types());

// `inspect_copy_recovery` for a command's thread, as a bounded walk of the system's file systems:
// a destination that stops answering mid-way ends it within the storage deadline, naming the
// folder it was stuck at ("{label} {folder} 在 8 秒内没有响应…"), and marks its mount stuck.
Result<CopyRecoveryInspection> inspect_copy_recovery_with_deadline(std::string_view label,
                                                                  const std::filesystem::path& root);

// A stable sort by path, byte by byte, for merged inspections.
void sort_recovery_files(std::vector<CopyRecoveryFile>& files);

}  // namespace kelvarin::core::pipeline
