/*
 * Lists task reports as JSON and exports a chosen set of them to a new HTML or PDF file. Listing
 * goes from the command body through a catalogue read to JSON, either as a plain array or as one
 * page with a total. Export is a chain in which a failing step ends the request: check the
 * arguments, probe the target's folder, look the reports up, build the document, resolve the
 * target, write the file. The path helpers rely on the argument check having run first, because
 * they treat a path as absolute without testing it. No state is kept between calls.
 */
#include "commands/report/report.hpp"

#include "commands/registry/db_work.hpp"
#include "commands/report/copy_report_view.hpp"
#include "commands/report/report_file.hpp"
#include "core/deadline_call.hpp"
#include "core/encoding/ascii_text.hpp"
#include "core/encoding/time_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/report/report_document.hpp"
#include "core/report/report_html.hpp"
#include "store/report/derived_reports.hpp"
#include "store/report/report_list.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <sys/stat.h>

namespace kelvarin::commands {

// Lets a command body take a ReportFilter as a parameter: read turns the JSON argument into the
// value, and a refusal by the parser is returned as the error. The application is left unnamed
// because the JSON alone is enough.
template <>
struct ArgumentTraits<core::report::ReportFilter> {
    // The same text stands as the argument's type in the command table, so a rename has to touch
    // both places.
    static constexpr std::string_view kType = "ReportFilter";
    static Result<core::report::ReportFilter> read(const core::Json& v, shell::Application&)
    {
        return core::report::report_filter_from_json(v);
    }
};

template <>
struct ArgumentTraits<core::report::ReportPage> {
    static constexpr std::string_view kType = "ReportPage";
    static Result<core::report::ReportPage> read(const core::Json& v, shell::Application&)
    {
        return core::report::report_page_from_json(v);
    }
};

template <>
struct ArgumentTraits<core::report::ReportOptions> {
    static constexpr std::string_view kType = "ReportOptions";
    static Result<core::report::ReportOptions> read(const core::Json& v, shell::Application&)
    {
        return core::report::report_options_from_json(v);
    }
};

namespace {

using core::report::ReportOptions;
using core::report::TaskReport;

// The refusal text in validate_request spells this number out, so the two have to change together.
constexpr std::size_t kMaxKeys = 5000;
// Counted in bytes, not characters: at three bytes for a Chinese character in UTF-8, 8192 leaves
// room for 2730 of them.
constexpr std::size_t kMaxOptionBytes = 8192;
// Held against the row count of the whole document, not of each report; the message in
// export_task_report repeats the number.
constexpr std::size_t kMaxDocumentRows = 50000;

// A state not named here counts as still running, so a new final state must be added before its
// tasks can be exported.
bool is_finished_state(std::string_view state)
{
    return state == "done" || state == "failed" || state == "verified" || state == "cancelled" ||
           state == "interrupted";
}

// The final name of a path: the last component once trailing separators and "." components
// are set aside; a path ending in ".." or made only of separators has none.
std::optional<std::string> final_name(const std::filesystem::path& path)
{
    // For "/a/b/" the components are "/", "a", "b" and an empty one, which leaves "b". For "/a/.."
    // the last one kept is "..", which names no file and is refused below.
    std::optional<std::string> last;
    for (const auto& component : path) {
        const std::string text = component.string();
        if (text.empty() || text == "." || text == "/")
            continue;
        last = text;
    }
    if (!last || *last == "..")
        return std::nullopt;
    return last;
}

// The text after the last dot of the final name; a name whose only dot is its first character
// has none.
std::optional<std::string> extension_of(const std::filesystem::path& path)
{
    auto name = final_name(path);
    if (!name)
        return std::nullopt;
    auto dot = name->rfind('.');
    // With the dot at 0, ".pdf" is a hidden name without an extension, whereas "day.1.pdf" gives
    // "pdf" and "day." gives an empty text, not nullopt.
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name->substr(dot + 1);
}

// The directory that holds the final name; the root itself has none.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path)
{
    // Starting at the root makes the result absolute whatever was passed: "x/r.pdf" would give
    // "/x". Callers therefore pass only a destination that validate_request has accepted.
    std::filesystem::path parent("/");
    std::vector<std::string> kept;
    for (const auto& component : path) {
        const std::string text = component.string();
        if (text.empty() || text == "." || text == "/")
            continue;
        // A ".." is kept as it stands, because dropping it together with the name before it could
        // pick another directory when that name is a link; realpath settles it later.
        kept.push_back(text);
    }
    if (kept.empty())
        return std::nullopt;
    // Stops before the last entry, the file name: "/a/./b.pdf" keeps "a" and "b.pdf" and gives
    // "/a", while "/b.pdf" gives "/".
    for (std::size_t i = 0; i + 1 < kept.size(); ++i)
        parent /= kept[i];
    return parent;
}

Result<void> validate_request(const std::vector<std::string>& keys, const std::string& format,
                              const std::string& destination, const ReportOptions& options)
{
    // A repeated key makes the set smaller than the list, which is how duplicates are found.
    const std::set<std::string> distinct(keys.begin(), keys.end());
    if (keys.empty() || keys.size() > kMaxKeys || distinct.size() != keys.size())
        return AppError::other("请选择不重复的 1–5000 个任务");
    if (format != "pdf" && format != "html")
        return AppError::other("报告格式必须是 HTML 或 PDF");
    if (options.locale != "en" && options.locale != "ja" && options.locale != "zh-CN" && options.locale != "zh-TW")
        return AppError::other("不支持的报告语言");
    // Each of these may be unset, and an unset one is skipped.
    for (const auto* text : {&options.title, &options.operator_name, &options.note})
        if (*text && (*text)->size() > kMaxOptionBytes)
            return AppError::other("报告名称或备注过长");
    // The extension must agree with the format in any letter case, so "/r/Day.PDF" passes for
    // "pdf" and "/r/Day.html" does not.
    auto extension = extension_of(destination);
    if (destination.empty() || destination.front() != '/' || !extension || !core::is_valid_utf8(*extension) ||
        !core::ascii_equal_ignoring_case(*extension, format))
        return AppError::other("请选择对应格式的绝对文件路径");
    return {};
}

// The requested reports in the order of the keys, from one listing of the catalogue.
Result<std::vector<TaskReport>> look_up_reports(const store::Db& db, const std::vector<std::string>& keys)
{
    // The keys are picked out of this one listing in memory, so the catalogue is read once however
    // many keys were asked for.
    auto listed = TRY(run_db_read(db, [](store::Connection& connection) {
        return store::report::list(connection, core::report::ReportFilter{});
    }));
    std::map<std::string, TaskReport> by_key;
    for (auto& report : listed)
        by_key.insert_or_assign(report.key, std::move(report));   // a later duplicate wins
    std::vector<TaskReport> chosen;
    chosen.reserve(keys.size());
    for (const auto& key : keys) {
        auto found = by_key.find(key);
        if (found == by_key.end())
            return AppError::other("找不到任务结果：" + key);
        chosen.push_back(found->second);
    }
    // A second pass, so that a missing key is answered before any complaint about a task's state.
    // The unreadable state is tested first to give such a record its own message.
    for (const auto& report : chosen) {
        if (report.state == store::report::kUnreadableReportState)
            return AppError::other("任务记录无法读取，不能导出：" + report.key);
        if (!is_finished_state(report.state))
            return AppError::other("任务尚未结束：" + report.key);
    }
    return chosen;
}

struct ResolvedTarget {
    std::filesystem::path directory;
    std::string file_name;
};

Result<ResolvedTarget> resolve_target(const std::string& destination)
{
    auto parent = parent_of(destination);
    if (!parent)
        return AppError::other("无效的报告目录");
    // A NUL would cut the path short in the system calls and name another directory.
    if (parent->string().find('\0') != std::string::npos)
        return AppError::io(EINVAL);
    // realpath needs a caller's buffer of at least PATH_MAX bytes. It also resolves links and
    // "..", so the file is later written through the real directory.
    char resolved[PATH_MAX];
    if (!::realpath(parent->c_str(), resolved))
        return errno == ENOENT || errno == ENOTDIR ? AppError::other("报告目录不存在") : AppError::io(errno);
    struct stat info {};
    if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
        return AppError::other("报告目录不存在");
    auto name = final_name(destination);
    if (!name)
        return AppError::other("报告文件名无效");
    ResolvedTarget target{resolved, *name};
    const auto path = target.directory / target.file_name;
    struct stat followed {};
    struct stat entry {};
    // lstat finds a link whose target is gone, which stat reports as missing. This is only an
    // early answer: a file that appears afterwards is met by the publishing step, which does not
    // replace an existing name.
    if (::stat(path.c_str(), &followed) == 0 || ::lstat(path.c_str(), &entry) == 0)
        return AppError::other("报告文件已存在，请选择新文件名");
    return target;
}

}  // namespace

Result<std::vector<TaskReport>> list_task_reports(const store::Db& db, const core::report::ReportFilter& filter)
{
    return run_db_read(db, [&](store::Connection& connection) { return store::report::list(connection, filter); });
}

Result<store::report::ReportListPage> list_task_report_page(const store::Db& db,
                                                            const core::report::ReportFilter& filter,
                                                            const core::report::ReportPage& page)
{
    return run_db_read(db,
                       [&](store::Connection& connection) { return store::report::list_page(connection, filter, page); });
}

core::OrderedJson report_page_to_json(const store::report::ReportListPage& listed, bool keys_only)
{
    auto reports = core::OrderedJson::array();
    for (const auto& report : listed.reports) {
        if (keys_only)
            reports.push_back({{"key", report.key}, {"state", report.state}});
        else
            reports.push_back(core::report::task_report_to_json(report));
    }
    core::OrderedJson answer = core::OrderedJson::object();
    answer["reports"] = std::move(reports);
    // Taken from the listing rather than from the array's length, since the array holds just one
    // page.
    answer["total"] = listed.total;
    return answer;
}

Result<std::string> export_task_report(const store::Db& db, const std::vector<std::string>& keys,
                                       const std::string& format, const std::string& destination,
                                       const ReportOptions& options)
{
    // Has to come first: the steps below count on an absolute destination with a usable file name.
    TRY(validate_request(keys, format, destination, options));
    // A report folder on a share that stopped answering is named before anything is read or written.
    if (auto parent = parent_of(destination); parent && parent->native().find('\0') == std::string::npos)
        TRY(core::ensure_storage_answers("报告目录", *parent));
    const auto reports = TRY(look_up_reports(db, keys));

    // Whole seconds: the time is read by people, and a fraction adds nothing to the snapshot.
    const auto generated_at =
        core::format_rfc3339_local(std::chrono::system_clock::now(), core::SecondsFormat::Secs);
    const auto document = core::report::document(reports, options, generated_at);
    if (document.row_count() > kMaxDocumentRows)
        return AppError::other("报告明细超过 50000 行，请分批导出");

    // Resolved only now, right before writing, to keep short the time in which the directory or
    // the name can change after the check.
    const auto target = TRY(resolve_target(destination));
    // For "pdf" the text is the document as JSON, which write_report_file hands to the PDF
    // renderer; for "html" it is written out as it is.
    ReportFileContent content{format, format == "html" ? core::report::report_html(document, options.locale)
                                                       : core::report::report_document_json_text(document)};
    TRY(write_report_file(target.directory, target.file_name, content));
    // Built from the resolved directory, so if "/link" points to "/data", a destination of
    // "/link/r.pdf" is answered as "/data/r.pdf".
    return core::to_text_lossy((target.directory / target.file_name).string());
}

void register_report_commands(CommandRegistry& registry)
{
    // The answer's shape depends on the page argument: an object with "reports" and "total" when
    // it is given, a bare array of whole reports when it is not.
    registry.implement("list_task_reports",
                       [](State<store::Db> db, core::report::ReportFilter filter,
                          std::optional<core::report::ReportPage> page) -> Result<core::OrderedJson> {
                           if (page)
                               return report_page_to_json(TRY(list_task_report_page(*db, filter, *page)),
                                                          page->keys_only);
                           auto reports = TRY(list_task_reports(*db, filter));
                           auto answer = core::OrderedJson::array();
                           for (const auto& report : reports)
                               answer.push_back(core::report::task_report_to_json(report));
                           return answer;
                       });
    registry.implement("read_copy_report", [](State<store::Db> db, std::string task_id) -> Result<core::OrderedJson> {
        return core::OrderedJson(TRY(read_copy_report(*db, task_id)));
    });
    // After the database, the parameters stand in the order of the command table's arguments:
    // keys, format, destination, options. Two of them are plain strings, so the compiler would not
    // notice if they were swapped.
    registry.implement("export_task_report",
                       [](State<store::Db> db, std::vector<std::string> keys, std::string format,
                          std::string destination, ReportOptions options) -> Result<core::OrderedJson> {
                           return core::OrderedJson(TRY(export_task_report(*db, keys, format, destination, options)));
                       });
}

}  // namespace kelvarin::commands
