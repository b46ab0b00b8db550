#pragma once
// The release manifest that the updater reads from each update source: one JSON object naming
// the latest release and, per platform, where its package is and the package's signature.
//
//     {"version": "0.3.0", "notes": "…", "pub_date": "2026-01-02T03:04:05Z",
//      "platforms": {"linux-x86_64": {"url": "https://…/kelvarin",
//                                     "signature": "<Base64 of the minisign signature file>"}}}
//
// "notes" and "pub_date" are optional, keys the updater does not know are ignored (the manifest
// is written by the release process, not by this program), and a platform the manifest does not
// list has no update.

#include "result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::shell {

// The platform entry this program installs from.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// An update as the updater describes it: what the user confirms and what is downloaded.
struct UpdateDescription {
    std::string version;
    std::optional<std::string> notes;
    std::string url;          // the package
    std::string signature;    // the text of its minisign signature file
};

// Reads a manifest and answers the update it offers this platform when its version is newer
// than `current_version`; none when it is not newer or names no package for this platform.
Result<std::optional<UpdateDescription>> read_release_manifest(std::string_view text, std::string_view current_version);

// Compares two semantic versions ("1.2.3", "1.2.3-beta.1"; a leading "v" is allowed): negative,
// zero or positive as `a` is older, the same or newer. Fails on text that is not a version.
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace kelvarin::shell
