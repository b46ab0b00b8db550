#pragma once
// The interface preferences the earlier build's web view kept in its local storage (language,
// theme, last directories, camera slots per card). Local storage belongs to the web view of one
// identifier, so they are read straight from the earlier identifier's storage databases: the
// WebKitGTK data directory that build used, "webview" in its data directory. Only read: the
// earlier files are never changed.

#include "result.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace kelvarin::store::legacy {

struct LegacyWebkitPreferences {
    std::map<std::string, std::string> preferences;
    bool complete = true;   // every storage database found was read to its end
};

// The earlier web view's data directory for the data directory of this build.
std::filesystem::path legacy_webview_directory(const std::filesystem::path& data_directory);

// Reads every local-storage database beneath `root` (files named "localstorage.sqlite3" or
// "*.localstorage", at any depth, links not followed), oldest first, so the newest file that
// holds a key decides its value. Only the keys the page can use are kept. No directory gives
// nothing, complete; damaged databases make the answer incomplete, or an error when nothing
// could be read at all.
Result<LegacyWebkitPreferences> read_webkit_preferences(const std::filesystem::path& root);

}  // namespace kelvarin::store::legacy
