/*
 * Turns task records into the language-resolved sections that the printed formats share. The entry
 * point resolves the locale, picks a title, counts outcomes, then lets a small builder produce the
 * sections record by record. The builder holds just the language and the path switch, so gaps and
 * hidden paths are worded in one place. The same records and time text are also hashed into the id
 * shown in the first section. A separate step writes a finished document as JSON without
 * consulting the records again.
 */
#include "core/report/report_document.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/report/report_locale.hpp"
#include "core/report/report_text.hpp"

#include <fmt/format.h>

namespace kelvarin::core::report {

namespace {

using namespace texts;

// Holds the two choices that shape every cell, language and path visibility. Its methods are const
// and keep nothing between calls, so one instance serves all records of a document.
class Builder {
public:
    Builder(ReportLocale locale, bool show_paths) : locale_(locale), show_paths_(show_paths) {}

    std::string label(const LocalizedText& text) const { return std::string(text.in(locale_)); }

    // A blank text counts as absent, so a field of mere spaces still reads as not recorded. Any
    // other text comes back untrimmed.
    std::string opt(const std::optional<std::string>& text) const
    {
        return text && !is_blank_text(*text) ? *text : label(kNotRecorded);
    }
    // Zero is a recorded value and prints as "0"; only an absent number becomes the not recorded
    // text.
    std::string count(const std::optional<std::uint64_t>& value) const
    {
        return value ? std::to_string(*value) : label(kNotRecorded);
    }
    std::string bytes(const std::optional<std::uint64_t>& value) const
    {
        return value ? format_bytes(*value) : label(kNotRecorded);
    }
    // Replaces the whole path, leaving no file name or folder behind.
    std::string path(const std::string& text) const { return show_paths_ ? text : label(kPathHidden); }

    std::string verify_mode(const std::optional<std::string>& mode) const
    {
        if (!mode)
            return label(kNotRecorded);
        // A mode without a translation is shown as stored, unless it is blank, which opt turns
        // into not recorded.
        if (const auto* text = verify_mode_text(*mode))
            return label(*text);
        return opt(mode);
    }

    ReportSection task_section(const TaskReport& report) const
    {
        // An unknown task type comes back as the stored text, so the heading still names it.
        const std::string type = std::string(task_label(report.task_type, locale_));
        ReportSection section{type + " \u00b7 " + report.attempt_id, {}};
        auto& rows = section.rows;
        rows.push_back({label(kType), type});
        rows.push_back({label(kState), std::string(state_label(report.state, locale_))});
        rows.push_back({label(kTaskId), report.attempt_id});
        rows.push_back({label(kProject), opt(report.project_name)});
        // A card's label names the card, never a path on this machine, so it stays visible.
        std::string source = !report.source_label             ? label(kNotRecorded)
                             : report.task_type == "cardCopy" ? *report.source_label
                                                              : path(*report.source_label);
        rows.push_back({label(kSource), std::move(source)});
        rows.push_back({label(kStarted), opt(report.started_at)});
        rows.push_back({label(kFinished), opt(report.finished_at)});
        rows.push_back({label(kDuration), count(report.duration_secs)});
        rows.push_back({label(kSourceFiles), count(report.source_files)});
        rows.push_back({label(kSourceSize), bytes(report.source_bytes)});
        rows.push_back({label(kVerifyMode), verify_mode(report.verify_mode)});
        // Unlike the other optional fields, an absent retry_of adds no row.
        if (report.retry_of)
            rows.push_back({label(kRetryOf), *report.retry_of});
        return section;
    }

    // The number is the one printed in the heading; the caller counts from 1 and starts again for
    // each record.
    ReportSection destination_section(const ReportDestination& destination, std::size_t number) const
    {
        ReportSection section{label(kDestination) + " " + std::to_string(number), {}};
        auto& rows = section.rows;
        rows.push_back({label(kPath), path(destination.path)});
        rows.push_back({label(kState), std::string(state_label(destination.state, locale_))});
        // The three numbers follow the order of the words in kCopyCounts. With 120 copied, 3
        // skipped and no renamed count, English shows "120 / 3 / Not recorded".
        rows.push_back({label(kCopyCounts), count(destination.copied_files) + " / " + count(destination.skipped_files) +
                                                " / " + count(destination.renamed_files)});
        rows.push_back({label(kProgressFiles), count(destination.completed_files)});
        rows.push_back({label(kProgressSize), bytes(destination.progress_bytes)});
        rows.push_back({label(kNewlyWritten), bytes(destination.processed_bytes)});
        rows.push_back({label(kVerification), std::string(verification_label(destination.verification, locale_))});
        // Both free texts may contain paths, so hiding paths replaces them whole, with the same
        // words an absent text gets.
        rows.push_back({label(kVerifyDetail), show_paths_ ? opt(destination.verify_description) : label(kNotRecorded)});
        rows.push_back({label(kMessage), show_paths_ ? opt(destination.message) : label(kNotRecorded)});
        return section;
    }

    ReportSection failures_section(const std::vector<ReportFailure>& failures) const
    {
        ReportSection section{label(kFailures), {}};
        for (const auto& failure : failures) {
            // One row is still written per failure, so the reader can count them even when the
            // details are withheld.
            if (!show_paths_) {
                section.rows.push_back({label(kFailureHidden), ""});
                continue;
            }
            // Any category other than "artifact" is grouped as a media failure, so an unfamiliar
            // category is still listed.
            const auto& group = failure.category == "artifact" ? kArtifactFailures : kMaterialFailures;
            // Group, path and reason all go into the key, and the value holds the destination, or
            // stays empty when the failure has none.
            section.rows.push_back({label(group) + " \u00b7 " + failure.path + " \u00b7 " + failure.reason,
                                    failure.destination.value_or("")});
        }
        return section;
    }

    ReportSection receipts_section(const std::vector<std::string>& mhl_paths) const
    {
        ReportSection section{label(kReceipts), {}};
        // Receipts keep their numbers from 1 when paths are hidden, so their count stays visible.
        for (std::size_t i = 0; i < mhl_paths.size(); ++i)
            section.rows.push_back({std::to_string(i + 1), path(mhl_paths[i])});
        return section;
    }

    ReportSection notes_section(const std::vector<std::string>& warnings) const
    {
        ReportSection section{label(kRecordNotes), {}};
        for (const auto& warning : warnings) {
            // A known code maps to a fixed text with no path in it, so it is shown even with paths
            // hidden. Any other warning is free text and follows the switch.
            if (const auto* code_text = warning_code_text(warning))
                section.rows.push_back({"", label(*code_text)});
            else
                section.rows.push_back({"", show_paths_ ? warning : label(kNoteHidden)});
        }
        return section;
    }

private:
    ReportLocale locale_;
    bool show_paths_;
};

// Returns an owned copy, so the result doesn't depend on the argument's lifetime.
std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space_utf8(text)); }

// A report of one project is titled after it: every record must name the same project and
// the same name, surrounding spaces aside.
std::optional<std::string> project_title(const std::vector<TaskReport>& reports)
{
    if (reports.empty())
        return std::nullopt;
    const auto& first = reports.front();
    // A blank name is refused here because it would leave a title with nothing before the
    // separator.
    if (!first.project_name || is_blank_text(*first.project_name))
        return std::nullopt;
    const std::string name = trimmed(*first.project_name);
    for (const auto& report : reports) {
        // Names are compared after trimming, so " Alpha " and "Alpha" under one project id give
        // the title name "Alpha". The same name under two ids gives none.
        if (report.project_id != first.project_id || !report.project_name || trimmed(*report.project_name) != name)
            return std::nullopt;
    }
    return name;
}

bool is_finished_as(const TaskReport& report, std::string_view state)
{
    return report.state == state;
}

}  // namespace

// Counts rows only; headings, title and footer are not included.
std::size_t ReportDocument::row_count() const
{
    std::size_t rows = 0;
    for (const auto& section : sections)
        rows += section.rows.size();
    return rows;
}

// Builds the hashed text by hand from each record's own JSON: records A and B at time T give
// [[A,B],"T"], and no records give [[],"T"]. Record order matters. Language, title and path
// visibility are not part of it, so variants of one report share the id.
std::string snapshot_id(const std::vector<TaskReport>& reports, std::string_view generated_at)
{
    std::string text = "[[";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i > 0)
            text += ',';
        text += task_report_json_text(reports[i]);
    }
    text += "],";
    // Going through the JSON writer quotes and escapes the time, which keeps the hashed text well
    // formed whatever it contains.
    text += to_compact_json(OrderedJson(std::string(generated_at)));
    text += ']';
    return sha256_hex(text);
}

ReportDocument document(const std::vector<TaskReport>& reports, const ReportOptions& options,
                        std::string_view generated_at)
{
    const ReportLocale locale = resolve_report_locale(options.locale);
    const Builder build(locale, options.show_paths);

    ReportDocument doc;
    // A title given by the user wins and is kept as typed; a blank one falls through to the
    // project name, then to the default title.
    if (options.title && !is_blank_text(*options.title))
        doc.title = *options.title;
    else if (auto name = project_title(reports))
        doc.title = *name + " \u00b7 " + build.label(kProjectReportWord);
    else
        doc.title = build.label(kDefaultTitle);
    doc.subtitle = build.label(kSubtitle);
    doc.footer = build.label(kFooter);

    std::size_t done = 0, failed = 0, cancelled = 0, interrupted = 0;
    for (const auto& report : reports) {
        // Each comparison adds 0 or 1. "done" and "verified" share one count, and a state outside
        // these five adds to none, so the four numbers may total less than the task count.
        done += is_finished_as(report, "done") || is_finished_as(report, "verified");
        failed += is_finished_as(report, "failed");
        cancelled += is_finished_as(report, "cancelled");
        interrupted += is_finished_as(report, "interrupted");
    }
    ReportSection information{build.label(kReportInformation), {}};
    information.rows.push_back({build.label(kTasks), std::to_string(reports.size())});
    // The order must match the words in kOutcomeCounts. Records that are done, verified and failed
    // give "2 / 1 / 0 / 0".
    information.rows.push_back(
        {build.label(kOutcomeCounts), fmt::format("{} / {} / {} / {}", done, failed, cancelled, interrupted)});
    information.rows.push_back({build.label(kGenerated), std::string(generated_at)});
    information.rows.push_back({build.label(kSnapshotId), snapshot_id(reports, generated_at)});
    information.rows.push_back({build.label(kAppVersion), std::string(kReportApplicationVersion)});
    information.rows.push_back({build.label(kOperator), build.opt(options.operator_name)});
    information.rows.push_back({build.label(kNote), build.opt(options.note)});
    // This section must stay first: the page's style sheet frames the first section as the
    // summary.
    doc.sections.push_back(std::move(information));

    // A record's sections follow one another directly, in the order the records were given. Empty
    // lists add no section.
    for (const auto& report : reports) {
        doc.sections.push_back(build.task_section(report));
        for (std::size_t i = 0; i < report.destinations.size(); ++i)
            doc.sections.push_back(build.destination_section(report.destinations[i], i + 1));
        if (!report.failures.empty())
            doc.sections.push_back(build.failures_section(report.failures));
        if (!report.mhl_paths.empty())
            doc.sections.push_back(build.receipts_section(report.mhl_paths));
        if (!report.warnings.empty())
            doc.sections.push_back(build.notes_section(report.warnings));
    }
    return doc;
}

std::string report_document_json_text(const ReportDocument& document)
{
    OrderedJson json = OrderedJson::object();
    json["title"] = document.title;
    json["subtitle"] = document.subtitle;
    auto sections = OrderedJson::array();
    // A section without rows is still written, with an empty array.
    for (const auto& section : document.sections) {
        OrderedJson entry = OrderedJson::object();
        entry["heading"] = section.heading;
        auto rows = OrderedJson::array();
        for (const auto& row : section.rows) {
            OrderedJson pair = OrderedJson::object();
            pair["key"] = row.key;
            pair["value"] = row.value;
            rows.push_back(std::move(pair));
        }
        entry["rows"] = std::move(rows);
        sections.push_back(std::move(entry));
    }
    json["sections"] = std::move(sections);
    json["footer"] = document.footer;
    return to_compact_json(json);
}

}  // namespace kelvarin::core::report
