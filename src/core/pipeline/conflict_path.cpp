#include "core/encoding/lossy_utf8.hpp"
#include "core/pipeline/copy_run.hpp"
#include "core/encoding/uuid.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

namespace {

bool name_is_taken(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;   // a dangling link counts as free, as links are followed
}

}  // namespace

std::filesystem::path conflict_path(const std::filesystem::path& path)
{
    std::string name = path.filename().native();
    std::string stem = name;
    std::optional<std::string> extension;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name != "..") {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    stem = lossy_utf8(stem);
    if (extension)
        extension = lossy_utf8(*extension);

    for (int n = 1; n <= 999; ++n) {
        auto candidate = path;
        candidate.replace_filename(extension ? fmt::format("{}_conflict-{}.{}", stem, n, *extension)
                                             : fmt::format("{}_conflict-{}", stem, n));
        if (!name_is_taken(candidate))
            return candidate;
    }
    auto candidate = path;
    candidate.replace_filename(fmt::format("{}_conflict-{}", stem, Uuid::random_v4().hyphenated()));
    return candidate;
}

}  // namespace kelvarin::core::pipeline
