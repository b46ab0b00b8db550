/*
 * Gathers preferences from SQLite local-storage databases into one map. The directory walk lists
 * the candidate files and sorts them by modification time; each is then read into the same map, so
 * the order of the list decides which value of a repeated key stays. A database that fails is
 * logged and passed over, and the first such failure shapes the answer after the loop. A failed
 * walk ends the whole read at once.
 */
#include "store/legacy/webkit_preferences.hpp"

#include "core/encoding/utf8_text.hpp"
#include "core/log.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/legacy/earlier_identifier.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::store::legacy {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kAcceptedKeys = {"app-lang", "theme-mode", "backup-dir", "last-parent-dir",
                                                           "last-archive-dir"};
constexpr std::string_view kSlotPrefix = "slot:";

bool is_accepted_key(std::string_view key)
{
    return key.starts_with(kSlotPrefix) || std::find(kAcceptedKeys.begin(), kAcceptedKeys.end(), key) != kAcceptedKeys.end();
}

bool is_storage_file_name(std::string_view name)
{
    if (name == "localstorage.sqlite3")
        return true;
    // The last dot decides: "a.b.localstorage" passes, "a.localstorage-wal" does not, and a bare
    // ".localstorage" is refused because its dot comes first.
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "localstorage";
}

// Local storage keeps values as UTF-16 little-endian without a byte-order mark. Nothing for an
// odd length or an unpaired surrogate.
std::optional<std::string> decode_utf16le(std::string_view bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    auto unit = [&bytes](std::size_t i) {
        // The casts to unsigned char stop bytes from 0x80 up from being sign-extended into the
        // other half of the unit.
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t high = unit(i);
        if (high >= 0xDC00 && high <= 0xDFFF)
            return std::nullopt;
        if (high >= 0xD800 && high <= 0xDBFF) {
            if (i + 1 >= units)
                return std::nullopt;
            std::uint32_t low = unit(++i);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Each surrogate carries ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            core::append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
            continue;
        }
        core::append_utf8(out, high);
    }
    return out;
}

struct StorageFile {
    fs::path path;
    std::optional<fs::file_time_type> modified;
};

Result<std::vector<StorageFile>> find_storage_files(const fs::path& root)
{
    auto walk_error = [&root](const std::error_code& ec) {
        return AppError::other(fmt::format("遍历旧 WebView 数据失败({}):{}", root.string(), ec.message()));
    };
    std::vector<StorageFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);   // links to directories are not followed
    if (ec)
        return walk_error(ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return walk_error(ec);
        std::error_code status_ec;
        // is_regular_file follows links, so a link to a database needs the separate symlink test
        // to be left out.
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec) ||
            !is_storage_file_name(it->path().filename().native()))
            continue;
        std::error_code time_ec;
        auto modified = fs::last_write_time(it->path(), time_ec);
        files.push_back({it->path(), time_ec ? std::nullopt : std::optional(modified)});
    }
    // A failed increment leaves the iterator at its end, so the loop stops without reaching its
    // own check; without this one a partial list would pass as the full one.
    if (ec)
        return walk_error(ec);
    // Oldest first, so that newer files overwrite; a file without a time counts as oldest.
    std::stable_sort(files.begin(), files.end(),
                     [](const StorageFile& a, const StorageFile& b) { return a.modified < b.modified; });
    return files;
}

// Adds the accepted values of one database; an error ends its reading, keeping what was taken.
Result<void> read_storage_file(const fs::path& path, std::map<std::string, std::string>& preferences)
{
    auto connection = TRY(Connection::open(path, OpenMode::ReadOnly));
    auto rows = TRY(connection.prepare("SELECT key, value FROM ItemTable"));
    while (TRY(rows.step())) {
        auto key = TRY(rows.text(0));
        auto value = TRY(rows.blob(1));
        if (!is_accepted_key(key))
            continue;
        // A value that does not decode is skipped without an error, so one taken from an older
        // file stays and the read still counts as complete.
        if (auto text = decode_utf16le(value))
            preferences[key] = std::move(*text);
    }
    return {};
}

}  // namespace

fs::path legacy_webview_directory(const fs::path& data_directory)
{
    auto earlier = earlier_data_directory(data_directory);
    // With no earlier directory found, the path falls back to a sibling of this build's data
    // directory.
    return (earlier ? *earlier : data_directory.parent_path() / kEarlierIdentifier) / "webview";
}

Result<LegacyWebkitPreferences> read_webkit_preferences(const fs::path& root)
{
    std::error_code ec;
    (void)fs::symlink_status(root, ec);
    // A missing root ends here as an empty, complete answer; the walk would report it as an error.
    if (ec)
        return LegacyWebkitPreferences{};
    auto files = TRY(find_storage_files(root));

    LegacyWebkitPreferences result;
    std::optional<AppError> first_failure;
    for (const auto& file : files) {
        auto read = read_storage_file(file.path, result.preferences);
        if (read.is_error()) {
            core::log_target("kelvarin_lib::store::legacy")
                ->warn("读取旧 WebView 偏好库失败({}):{}", file.path.string(), read.error().message());
            if (!first_failure)
                first_failure = read.release_error();
        }
    }
    result.complete = !first_failure;
    // Values taken before or beside a failure are still returned, marked incomplete. An empty map
    // with a failure becomes an error, even if another database was read to its end but held no
    // accepted key.
    if (!result.preferences.empty() || !first_failure)
        return result;
    if (first_failure->kind() == ErrorKind::Db)
        return *first_failure;
    // Failures of another kind are wrapped, so an error from reading the databases reaches the
    // caller as a database error.
    return AppError::db(0, first_failure->details().empty() ? first_failure->message() : first_failure->details());
}

}  // namespace kelvarin::store::legacy
