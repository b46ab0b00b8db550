/*
 * Stores each folder as a transfer item whose relative path is cut from the folder's own path, so
 * one kept text can serve for both. add() chooses the base to cut at, and operator[] hands back
 * the full path and identity without the relative path.
 */
#include "core/transfer/source_directories.hpp"

#include <algorithm>

namespace kelvarin::core::transfer {

SourceDirectories::SourceDirectories(std::initializer_list<Folder> folders)
{
    folders_.reserve(folders.size());
    for (const auto& [path, identity] : folders)
        add(path, identity);
}

void SourceDirectories::add(std::string_view path, const Identity& identity)
{
    const auto lies_below = [&](std::string_view base) {
        return path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/';
    };
    // "/media/card" sets the base to "/media" and is kept as "card"; "/media/card/DCIM" then lies
    // below that base and becomes "card/DCIM".
    if (!base_ || !lies_below(*base_)) {
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) {
            base_.reset();
            folders_.add(path, path, identity);
            return;
        }
        base_ = std::string(path.substr(0, slash));
    }
    folders_.add(path, path.substr(base_->size() + 1), identity);
}

SourceDirectories::Folder SourceDirectories::operator[](std::size_t index) const
{
    auto folder = folders_[index];
    return {std::move(folder.source), folder.identity};
}

bool SourceDirectories::operator==(const SourceDirectories& other) const
{
    return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace kelvarin::core::transfer
