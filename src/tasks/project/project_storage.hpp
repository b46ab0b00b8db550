#pragma once
// Where the project commands learn about volumes: which disk a path is on (its persistent
// identity) and what its file system can do. The program uses the system's answers; tests hand
// in a fake disk tree and a file-system type override to take the roads a test machine lacks
// (an exFAT-like volume, a recorded volume identity).

#include "platform/volumes/disk_facts.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::tasks {

struct ProjectStorage {
    const platform::DiskFacts* facts = &platform::system_disk_facts();
    const platform::FilesystemTypes* types = &platform::system_filesystem_types();

    // The persistent identity of the volume holding `path` (of its nearest existing ancestor
    // when it does not exist yet); refusals name `label`.
    Result<std::string> volume_identity(const std::filesystem::path& path, std::string_view label) const;
};

}  // namespace kelvarin::tasks
