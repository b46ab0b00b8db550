/*
 * Decides from a manifest's text whether there is an update for this platform, and orders version
 * texts to do so. read_release_manifest() first compares the manifest's version with the current
 * one and reads the platform's entry only when it is newer. compare_versions() parses both texts
 * into numbers and pre-release identifiers, then lets the first difference decide. Malformed text
 * is an error, while "nothing to install" is a success with an empty optional.
 */
#include "shell/updater/release_manifest.hpp"

#include "core/encoding/json.hpp"
#include "core/update/minisign.hpp"

#include <charconv>
#include <vector>

namespace kelvarin::shell {

namespace {

// The identifiers are views into the parsed text, which must outlive this value.
struct Version {
    std::vector<std::uint64_t> core;           // major, minor, patch
    std::vector<std::string_view> prerelease;  // empty for a release
};

// Empty parts are kept, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

// Accepts plain digits that fit 64 bits: "0" and "10" pass, while "", "01", "1a" and "-1" give
// nothing.
std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Result<Version> parse_version(std::string_view text)
{
    const std::string shown(text);
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // Build metadata takes no part in the order.
    text = text.substr(0, text.find('+'));
    Version version;
    // The build metadata must be gone by now, or the dash in "1.2.3+a-b" would start a
    // pre-release. Later dashes stay inside an identifier: "1.2.3-rc-1.2" gives "rc-1" and "2".
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.prerelease = split(text.substr(dash + 1), '.');
        for (auto identifier : version.prerelease) {
            if (identifier.empty())
                return AppError::other("invalid version text \"" + shown + "\"");
        }
        text = text.substr(0, dash);
    }
    for (auto part : split(text, '.')) {
        auto value = number(part);
        if (!value)
            return AppError::other("invalid version text \"" + shown + "\"");
        version.core.push_back(*value);
    }
    if (version.core.size() != 3)
        return AppError::other("invalid version text \"" + shown + "\"");
    return version;
}

int compare_identifiers(std::string_view a, std::string_view b)
{
    // Two numbers compare by value, so "2" comes before "11", although as text it would come
    // after.
    auto na = number(a);
    auto nb = number(b);
    if (na && nb)
        return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    if (na != nb && (na || nb))
        return na ? -1 : 1;   // numeric identifiers sort before alphanumeric ones
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b)
{
    auto va = TRY(parse_version(a));
    auto vb = TRY(parse_version(b));
    for (std::size_t i = 0; i < 3; ++i) {
        if (va.core[i] != vb.core[i])
            return va.core[i] < vb.core[i] ? -1 : 1;
    }
    // A pre-release comes before its release.
    if (va.prerelease.empty() != vb.prerelease.empty())
        return va.prerelease.empty() ? 1 : -1;
    for (std::size_t i = 0; i < va.prerelease.size() && i < vb.prerelease.size(); ++i) {
        if (int order = compare_identifiers(va.prerelease[i], vb.prerelease[i]); order != 0)
            return order;
    }
    // With all shared identifiers equal, the shorter list is older: "1.0.0-beta" comes before
    // "1.0.0-beta.1". Two releases have empty lists and end here as 0.
    return va.prerelease.size() < vb.prerelease.size() ? -1 : va.prerelease.size() > vb.prerelease.size() ? 1 : 0;
}

Result<std::optional<UpdateDescription>> read_release_manifest(std::string_view text, std::string_view current_version)
{
    auto json = TRY(core::parse_json_strict(text));
    auto manifest = TRY(core::JsonObjectReader::of(json, "a release manifest"));
    UpdateDescription update;
    update.version = TRY(manifest.required<std::string>("version"));
    update.notes = TRY(manifest.optional<std::string>("notes"));
    // Checked before the platforms are read, so a manifest that is not newer gives no update even
    // if its platform map is malformed.
    if (TRY(compare_versions(update.version, current_version)) <= 0)
        return std::optional<UpdateDescription>{};

    // The readers point into these values, so they are kept as locals.
    const auto platforms_json = TRY(manifest.required<core::Json>("platforms"));
    auto platforms = TRY(core::JsonObjectReader::of(platforms_json, "a platform map"));
    auto entry_json = TRY(platforms.optional<core::Json>(kUpdatePlatform));
    if (!entry_json)
        return std::optional<UpdateDescription>{};
    auto entry = TRY(core::JsonObjectReader::of(*entry_json, "a platform entry"));
    update.url = TRY(entry.required<std::string>("url"));
    // Only the Base64 layer is removed here; the signature is checked in Updater::download(), once
    // the package is there.
    update.signature = TRY(core::decode_base64(TRY(entry.required<std::string>("signature"))));
    return std::optional<UpdateDescription>(std::move(update));
}

}  // namespace kelvarin::shell
