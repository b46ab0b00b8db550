#include "core/transfer/source_directories.hpp"

#include <algorithm>

namespace kelvarin::core::transfer {

SourceDirectories::SourceDirectories(std::initializer_list<Folder> folders)
{
    folders_.reserve(folders.size());
    for (const auto& [path, identity] : folders)
        add(path, identity);
}

void SourceDirectories::truncate(std::size_t size)
{
    folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(std::min(size, folders_.size())), folders_.end());
}

}  // namespace kelvarin::core::transfer
