#include "commands/report/copy_report_view.hpp"

#include "commands/registry/db_work.hpp"
#include "core/deadline_call.hpp"
#include "core/fs/anchored_files.hpp"

#include <filesystem>
#include <optional>

namespace kelvarin::commands {

namespace {

// The recorded report path of one copy: nullopt for a copy the catalogue does not know, an empty
// text for a copy that left no report.
Result<std::optional<std::string>> recorded_report_path(const store::Db& db, const std::string& task_id)
{
    return run_db_read(db, [&](store::Connection& connection) -> Result<std::optional<std::string>> {
        auto statement = TRY(connection.prepare("SELECT report_path FROM copy_sessions WHERE id = ?1"));
        TRY(statement.bind_all(task_id));
        if (!TRY(statement.step()))
            return std::optional<std::string>{};
        return std::optional<std::string>(TRY(statement.optional_text(0)).value_or(""));
    });
}

}  // namespace

Result<std::string> read_copy_report(const store::Db& db, const std::string& task_id)
{
    auto recorded = TRY(recorded_report_path(db, task_id));
    if (!recorded)
        return AppError::other("找不到这次拷卡的记录");
    const std::filesystem::path path(*recorded);
    // Only the HTML report is shown; the catalogue never records another kind of file here.
    if (recorded->empty() || !path.is_absolute() || path.extension() != ".html")
        return AppError::other("这次拷卡没有留下可查看的报告");
    auto text = TRY(core::call_with_deadline<std::optional<std::string>>(
        path.string(), core::kStorageDeadline, [path]() -> Result<std::optional<std::string>> {
            return core::read_small_file_beneath(path.parent_path(), path.filename().string(), "拷卡报告",
                                                 kMaxShownReportBytes);
        }));
    if (!text)
        return AppError::other("报告已不在原处：" + *recorded);
    return std::move(*text);
}

}  // namespace kelvarin::commands
