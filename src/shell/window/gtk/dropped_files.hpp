#pragma once
// What a drop of files on the window names on this machine.

#include <string>
#include <vector>

namespace kelvarin::shell::window {

// The local file paths named by a text/uri-list drop. Only file: URIs name local files; remote
// URIs are skipped, and so are paths that are not valid UTF-8, which no text field can carry
// without changing them.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace kelvarin::shell::window
