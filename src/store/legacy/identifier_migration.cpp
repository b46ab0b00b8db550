#include "store/legacy/identifier_migration.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/log.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/legacy/brought_over_files.hpp"
#include "store/legacy/earlier_identifier.hpp"
#include "store/legacy/install_without_overwrite.hpp"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvarin::store::legacy {

namespace {

using platform::sys;
using platform::UniqueFd;

constexpr std::array<std::string_view, 3> kMigratedFiles = {"presets.json", ".window-state.json", "settings.json"};
constexpr std::string_view kTempInfix = ".migration-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kJournalSuffix = "-journal";
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kCopyChunk = 64 * 1024;

bool is_migrated_file(std::string_view name)
{
    for (auto migrated : kMigratedFiles) {
        if (name == migrated)
            return true;
    }
    return false;
}

std::string temp_name_for(std::string_view name)
{
    return fmt::format(".{}{}{}{}", name, kTempInfix, core::Uuid::random_v4().hyphenated(), kTempSuffix);
}

// ".<migrated name>.migration-<uuid>.tmp", exactly as `temp_name_for` makes them, and the
// rollback journal SQLite keeps beside the catalogue's copy while VACUUM INTO writes it.
bool is_migration_temp_name(std::string_view entry)
{
    if (entry.ends_with(kJournalSuffix)) {
        auto copy = entry.substr(0, entry.size() - kJournalSuffix.size());
        return copy.starts_with(fmt::format(".{}{}", kCatalogueFileName, kTempInfix)) && is_migration_temp_name(copy);
    }
    if (entry.size() < 1 + kTempInfix.size() + kUuidLength + kTempSuffix.size() || entry.front() != '.' ||
        !entry.ends_with(kTempSuffix))
        return false;
    auto inner = entry.substr(1, entry.size() - 1 - kTempSuffix.size());
    auto uuid = inner.substr(inner.size() - kUuidLength);
    auto prefix = inner.substr(0, inner.size() - kUuidLength);
    if (!prefix.ends_with(kTempInfix) || core::Uuid::parse(uuid).is_error())
        return false;
    auto name = prefix.substr(0, prefix.size() - kTempInfix.size());
    return is_migrated_file(name) || name == kCatalogueFileName;
}

// The names in a directory, read to the end before anything is done with them.
Result<std::vector<std::string>> list_names(int dir)
{
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return AppError::io(errno);
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        int error = errno;
        ::close(copy);
        return AppError::io(error);
    }
    ::rewinddir(stream);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry)
            break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    int error = errno;
    ::closedir(stream);
    if (error != 0)
        return AppError::io(error);
    return names;
}

bool is_regular_file_at(int dir, const char* name, int flags)
{
    struct stat info {};
    return sys().fstatat(dir, name, &info, flags) == 0 && S_ISREG(info.st_mode);
}

// Answers the digest of what was copied, for the record of files brought over.
Result<std::string> copy_to_new_file(int source, int dir, const std::string& temp_name)
{
    auto target = TRY(core::create_exclusive_at(dir, temp_name));
    std::vector<char> buffer(kCopyChunk);
    core::Sha256Stream digest;
    for (;;) {
        ssize_t got = sys().read(source, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        if (got == 0)
            return core::to_hex(digest.finish());
        std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
        digest.update(bytes);
        TRY(platform::write_all(target.get(), bytes));
    }
}

Result<void> migrate_file(int earlier, int data, const std::string& name, BroughtOverFiles& brought_over)
{
    // No-follow and non-blocking: the entry was a regular file when listed, and a link or FIFO
    // swapped in since must neither be followed nor stall start-up.
    auto source = TRY(platform::open_at(earlier, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (sys().fstat(source.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return {};

    auto existing = platform::open_at(data, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (existing.has_value()) {
        auto digest = TRY(digest_of_file(source.get()));
        // Brought over by an earlier start, and the earlier file has not changed since: what the
        // data directory holds now is this program's own later state of it.
        if (brought_over.holds(name, digest))
            return {};
        if (!TRY(same_contents(source.get(), existing->get())))
            return AppError::migration_conflict(fmt::format("{} 已在新目录存在且内容不同", name));
        brought_over.add(name, std::move(digest));
        return {};
    }

    auto temp_name = temp_name_for(name);
    auto copied = copy_to_new_file(source.get(), data, temp_name);
    if (copied.is_error()) {
        (void)sys().unlinkat(data, temp_name.c_str(), 0);
        return copied.release_error();
    }
    TRY(install_without_overwrite(data, temp_name, name));
    brought_over.add(name, copied.release_value());
    return {};
}

Result<void> migrate_catalogue(const std::filesystem::path& earlier_catalogue, int data,
                               const std::filesystem::path& data_directory)
{
    auto temp_name = temp_name_for(kCatalogueFileName);
    auto temp_path = (data_directory / temp_name).string();
    {
        // Read-only, with the usual patience for a catalogue another process holds for a moment.
        // Its write-ahead log, if the earlier build left one, is read with it.
        auto earlier = TRY(Connection::open(earlier_catalogue, OpenMode::ReadOnly, kBusyTimeout));
#ifdef KELVARIN_TEST_HOOKS
        // Lets a test stop the program while the copy is being written (the copy's statements
        // call this every thousand steps).
        sqlite3_progress_handler(earlier.handle(), 1000, [](void*) {
            core::test_point("catalogue-copy-writing");
            return 0;
        }, nullptr);
#endif
        // The statement takes the target as text; a path that is not UTF-8 would be written
        // somewhere else than where the install looks, so it is refused instead.
        if (!core::is_valid_utf8(temp_path))
            return AppError::io(EILSEQ, fmt::format("数据目录路径不是有效的 UTF-8 文本：{}", data_directory.string()));
        auto vacuumed = earlier.execute("VACUUM INTO ?1", temp_path);
        if (vacuumed.is_error()) {
            (void)sys().unlinkat(data, temp_name.c_str(), 0);
            return vacuumed.release_error();
        }
    }
    return install_without_overwrite(data, temp_name, std::string(kCatalogueFileName));
}

}  // namespace

void remove_stale_migration_files(int data_directory)
{
    auto names = list_names(data_directory);
    if (names.is_error())
        return;
    for (const auto& name : *names) {
        if (is_migration_temp_name(name) && is_regular_file_at(data_directory, name.c_str(), AT_SYMLINK_NOFOLLOW))
            (void)sys().unlinkat(data_directory, name.c_str(), 0);
    }
}

Result<void> migrate_legacy_identifier_data(const std::filesystem::path& data_directory)
{
    auto earlier_directory = earlier_data_directory(data_directory);
    std::error_code ec;
    if (!earlier_directory || !std::filesystem::is_directory(*earlier_directory, ec))
        return {};
    std::filesystem::create_directories(data_directory, ec);
    if (ec)
        return AppError::io(ec.value());
    auto data = TRY(platform::open_at(AT_FDCWD, data_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    remove_stale_migration_files(data.get());
    // A data directory with a catalogue is never migrated into.
    if (is_regular_file_at(data.get(), kCatalogueFileName.data(), 0)) {
        remove_brought_over_record(data.get());
        return {};
    }

    auto earlier = TRY(platform::open_at(AT_FDCWD, earlier_directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto names = TRY(list_names(earlier.get()));
    auto brought_over = BroughtOverFiles::read(data.get());
    std::optional<AppError> first_error;
    auto record = [&first_error](Result<void> step) {
        if (step.is_error() && !first_error)
            first_error = step.release_error();
    };
    for (const auto& name : names) {
        if (!is_migrated_file(name))
            continue;
        struct stat info {};
        if (sys().fstatat(earlier.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            record(AppError::io(errno));
            continue;
        }
        if (S_ISREG(info.st_mode))
            record(migrate_file(earlier.get(), data.get(), name, brought_over));
    }
    // The catalogue comes last and only behind complete files: its presence is what tells every
    // later start that the migration is done.
    Result<void> outcome;
    if (first_error)
        outcome = *first_error;
    else if (is_regular_file_at(earlier.get(), kCatalogueFileName.data(), 0))
        outcome = migrate_catalogue(*earlier_directory / kCatalogueFileName, data.get(), data_directory);
    if (!outcome.is_error()) {
        remove_brought_over_record(data.get());
        return {};
    }
    // Kept before the program runs on, since it will write these files here meanwhile. Without
    // the record the next start would only compare bytes: nothing is lost, but it could report a
    // conflict the user never made, so the failure is worth a line.
    if (brought_over.changed()) {
        if (auto saved = brought_over.save(data_directory); saved.is_error())
            core::log_target("kelvarin_lib")->error("保存已迁移文件记录失败:{}", saved.error().message());
    }
    return outcome;
}

bool is_brought_over(const std::filesystem::path& data_directory, std::string_view name)
{
    auto earlier_directory = earlier_data_directory(data_directory);
    if (!earlier_directory)
        return true;
    const auto earlier_path = *earlier_directory / name;
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, earlier_path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode))
        return true;   // the migration takes only regular files: there is nothing to bring
    auto earlier_file = platform::open_at(AT_FDCWD, earlier_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    auto data = platform::open_at(AT_FDCWD, data_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (earlier_file.is_error() || data.is_error())
        return false;
    auto digest = digest_of_file(earlier_file->get());
    return digest.has_value() && BroughtOverFiles::read(data->get()).holds(name, *digest);
}

std::filesystem::path select_catalogue_dir(const std::filesystem::path& data_directory, bool use_earlier)
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(data_directory / kCatalogueFileName, ec))
        return data_directory;
    if (use_earlier) {
        auto earlier = earlier_data_directory(data_directory);
        if (earlier && std::filesystem::is_regular_file(*earlier / kCatalogueFileName, ec))
            return *earlier;
    }
    return data_directory;
}

}  // namespace kelvarin::store::legacy
