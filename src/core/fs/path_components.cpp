#include "core/fs/path_components.hpp"

#include <algorithm>

namespace kelvarin::core {

std::vector<std::string_view> path_components(std::string_view path)
{
    std::vector<std::string_view> components;
    if (path.starts_with('/'))
        components.push_back(path.substr(0, 1));
    std::size_t start = 0;
    while (start < path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start)
            components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return components;
}

bool same_path_components(std::string_view a, std::string_view b)
{
    return path_components(a) == path_components(b);
}

bool path_contains(std::string_view outer, std::string_view inner)
{
    auto outer_components = path_components(outer);
    auto inner_components = path_components(inner);
    return outer_components.size() <= inner_components.size() &&
           std::equal(outer_components.begin(), outer_components.end(), inner_components.begin());
}

bool paths_overlap(std::string_view a, std::string_view b)
{
    return path_contains(a, b) || path_contains(b, a);
}

std::strong_ordering compare_path_components(std::string_view a, std::string_view b)
{
    auto left = path_components(a);
    auto right = path_components(b);
    // std::string_view's own ordering compares bytes as unsigned char (char_traits<char>).
    return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end());
}

bool is_excluded(std::string_view relative_path, const std::vector<std::string>& excludes)
{
    for (const auto& exclude : excludes) {
        if (relative_path == exclude
            || (relative_path.starts_with(exclude) && relative_path.size() > exclude.size()
                && relative_path[exclude.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace kelvarin::core
