#pragma once
// A test seam: reports a chosen file-system type for every descriptor that lives at or beneath
// one of a few path prefixes, and the real type for everything else. Unit tests construct one
// and hand it to the engine under test; the KELVARIN_TEST_HOOKS build reads the same entries
// from the environment (see `system_filesystem_types`).

#include "platform/volumes/filesystem_type.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::platform {

class FilesystemTypeOverride final : public FilesystemTypes {
public:
    struct Entry {
        std::filesystem::path prefix;   // absolute; matched component by component
        std::string type;
    };

    explicit FilesystemTypeOverride(std::vector<Entry> entries,
                                    const FilesystemTypes& fallback = real_filesystem_types());
    // Entries written one per line as "<type>=<absolute path prefix>".
    static Result<FilesystemTypeOverride> parse(std::string_view text);

    Result<std::string> type_name(int fd) const override;

private:
    std::vector<Entry> entries_;
    const FilesystemTypes* fallback_;
};

}  // namespace kelvarin::platform
