/*
 * Builds names beside a file whose own name is taken, trying numbered siblings in order until one
 * is free. One search returns that first free name, the other lists the taken ones before it, so
 * both must form names the same way and count from 1. Nothing is reserved: a name found free can
 * be taken before the caller uses it.
 */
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

std::filesystem::path conflict_name(const std::filesystem::path& path, int n) { return tagged_sibling(path, "conflict", n); }

}  // namespace

std::filesystem::path tagged_sibling(const std::filesystem::path& path, std::string_view tag, int n)
{
    std::string name = path.filename().native();
    std::string stem = name;
    std::optional<std::string> extension;
    auto dot = name.rfind('.');
    // A leading dot starts no extension, so ".profile" is all stem; "a.tar.gz" splits into "a.tar"
    // and "gz", giving "a.tar_conflict-1.gz" for n = 1.
    if (dot != std::string::npos && dot > 0 && name != "..") {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    stem = lossy_utf8(stem);
    if (extension)
        extension = lossy_utf8(*extension);
    auto candidate = path;
    if (n > 0)
        candidate.replace_filename(extension ? fmt::format("{}_{}-{}.{}", stem, tag, n, *extension)
                                             : fmt::format("{}_{}-{}", stem, tag, n));
    else
        candidate.replace_filename(fmt::format("{}_{}-{}", stem, tag, Uuid::random_v4().hyphenated()));
    return candidate;
}

std::filesystem::path conflict_path(const std::filesystem::path& path)
{
    for (int n = 1; n <= kNumberedConflictNames; ++n) {
        auto candidate = conflict_name(path, n);
        if (!name_is_taken(candidate))
            return candidate;
    }
    // With all numbers taken, 0 asks for a random UUID instead, and that name is not looked up.
    return conflict_name(path, 0);
}

std::string conflict_relative(const std::filesystem::path& root, std::string_view relative)
{
    // Only the last name changes: the folders stay as the text names them.
    const auto conflict = conflict_path(root / relative);
    const auto slash = relative.rfind('/');
    // The prefix keeps its slash: "A/clip.mov" becomes "A/clip_conflict-1.mov", and a bare name
    // gets an empty prefix.
    std::string renamed(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1));
    renamed += conflict.filename().native();
    return renamed;
}

std::vector<std::filesystem::path> taken_conflict_paths(const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> taken;
    for (int n = 1; n <= kNumberedConflictNames; ++n) {
        auto candidate = conflict_name(path, n);
        // The list ends at the first gap: with 1, 2 and 4 taken, it holds 1 and 2.
        if (!name_is_taken(candidate))
            break;
        taken.push_back(std::move(candidate));
    }
    return taken;
}

}  // namespace kelvarin::core::pipeline
