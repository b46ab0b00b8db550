#include "store/legacy/catalogue_startup.hpp"

#include "core/log.hpp"
#include "store/catalogue/db.hpp"
#include "store/legacy/identifier_migration.hpp"
#include "store/legacy/migration_warning.hpp"
#include "store/presets/presets.hpp"

#include <fmt/format.h>

namespace kelvarin::store::legacy {

namespace {

bool holds_catalogue(const std::filesystem::path& directory)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(directory / kCatalogueFileName, ec);
}

struct RunFacts {
    bool had_catalogue = false;
    std::optional<MigrationWarningRecord> previous;
    std::optional<std::string> error_text;
    bool needs_manual_recovery = false;   // the warning needs the user's hand
};

std::optional<std::string> settle_warning(const std::filesystem::path& data_directory, const RunFacts& facts)
{
    auto log = core::log_target("kelvarin_lib");
    if (facts.error_text) {
        bool manual = facts.needs_manual_recovery || (facts.previous && facts.previous->requires_manual_recovery);
        if (auto written = write_migration_warning(data_directory, {*facts.error_text, manual}); written.is_error())
            log->error("保存 identifier 迁移警告失败:{}", written.error().message());
        return facts.error_text;
    }
    if (!facts.previous)
        return std::nullopt;
    // A warning that needs the user's hand stays until a start that began without a catalogue
    // ended with one: only then did the migration itself bring everything over.
    if (facts.previous->requires_manual_recovery && (facts.had_catalogue || !holds_catalogue(data_directory)))
        return facts.previous->detail;
    if (auto cleared = clear_migration_warning(data_directory); cleared.is_error())
        log->warn("清理 identifier 迁移警告失败:{}", cleared.error().message());
    return std::nullopt;
}

}  // namespace

Result<OpenedCatalogue> open_catalogue_with_migration(const std::filesystem::path& data_directory, bool migrate)
{
    std::error_code ec;
    std::filesystem::create_directories(data_directory, ec);
    if (ec)
        return AppError::io(ec.value());
    auto log = core::log_target("kelvarin_lib");

    RunFacts facts;
    facts.had_catalogue = holds_catalogue(data_directory);
    facts.previous = read_migration_warning(data_directory);
    if (migrate) {
        if (auto migrated = migrate_legacy_identifier_data(data_directory); migrated.is_error()) {
            const auto& error = migrated.error();
            log->error("旧 identifier 数据迁移失败:{}", error.message());
            facts.error_text = error.message();
            facts.needs_manual_recovery = error.kind() == ErrorKind::MigrationConflict;
        }
    }

    auto directory = select_catalogue_dir(data_directory, migrate);
    auto connection = init_db(directory);
    if (connection.is_error() && directory != data_directory) {
        // The earlier catalogue could not be used in place: the user gets a new, empty one and
        // is told, and the earlier file stays as it is for recovery by hand. The new catalogue
        // stops every later migration, so this warning must outlive the next start.
        auto text = connection.error().message();
        log->error("旧数据库无法直接打开，改用新数据目录:{}", text);
        auto failure = fmt::format("旧数据库无法打开:{}", text);
        facts.error_text = facts.error_text ? fmt::format("{};{}", *facts.error_text, failure) : failure;
        facts.needs_manual_recovery = true;
        directory = data_directory;
        connection = init_db(directory);
    }
    if (connection.is_error())
        return connection.release_error();
    auto warning = settle_warning(data_directory, facts);
    const bool presets_waiting = directory != data_directory && !is_brought_over(data_directory, kPresetsFileName);
    auto presets_directory = presets_waiting ? directory : data_directory;
    return OpenedCatalogue{.connection = connection.release_value(),
                           .directory = std::move(directory),
                           .presets_directory = std::move(presets_directory),
                           .presets_read_only = presets_waiting,
                           .migration_warning = std::move(warning)};
}

}  // namespace kelvarin::store::legacy
