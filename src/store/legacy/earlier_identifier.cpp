/*
 * Works out the sibling directory from the path's text alone, without touching the disk.
 */
#include "store/legacy/earlier_identifier.hpp"

namespace kelvarin::store::legacy {

std::optional<std::filesystem::path> earlier_data_directory(const std::filesystem::path& data_directory)
{
    auto normal = data_directory.lexically_normal();
    // "/a/b/" has an empty filename; unstripped, its parent would be "/a/b", not "/a".
    if (normal.filename().empty())
        normal = normal.parent_path();
    if (!normal.has_relative_path())
        return std::nullopt;
    auto earlier = normal.parent_path() / kEarlierIdentifier;
    if (earlier == normal)
        return std::nullopt;
    return earlier;
}

}  // namespace kelvarin::store::legacy
