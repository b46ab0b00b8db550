#pragma once
// Component-wise comparison of path texts. Owned directories are compared by their sequences of
// components, never as plain strings: "/Volumes/A/proj" contains "/Volumes/A/proj/x" but not
// "/Volumes/A/project", and "/a/b/" is the same directory as "/a/b". Components are compared
// byte for byte; nothing here looks at the file system.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// The components of `path`: "/" first when the path is absolute, then every non-empty segment
// between slashes ("." and ".." are kept as written).
std::vector<std::string_view> path_components(std::string_view path);

// Same sequence of components.
bool same_path_components(std::string_view a, std::string_view b);
// `outer`'s components are a leading run of `inner`'s (equal paths included).
bool path_contains(std::string_view outer, std::string_view inner);
// Equal, or one contains the other.
bool paths_overlap(std::string_view a, std::string_view b);
// Orders paths by their components, each compared byte-wise; a path sorts before the paths it
// contains.
std::strong_ordering compare_path_components(std::string_view a, std::string_view b);

// A "/"-separated relative path equals one of `excludes` or lies beneath one. Unlike the
// comparisons above this is exact bytes: exclusions count as written, so a caller whose users
// may write them loosely tidies them first.
bool is_excluded(std::string_view relative_path, const std::vector<std::string>& excludes);

}  // namespace kelvarin::core
