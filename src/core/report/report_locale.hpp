#pragma once
// The four languages of a printed report and every fixed text it uses. Only the exact codes
// "en", "ja" and "zh-TW" choose those languages; anything else reads as simplified Chinese.

#include <string_view>

namespace kelvarin::core::report {

enum class ReportLocale { ZhCn, ZhTw, En, Ja };

ReportLocale resolve_report_locale(std::string_view code);

// One text in each language, in the order of ReportLocale.
struct LocalizedText {
    std::string_view zh_cn, zh_tw, en, ja;
    std::string_view in(ReportLocale locale) const;
};

namespace texts {
extern const LocalizedText kDefaultTitle, kProjectReportWord, kSubtitle, kFooter, kNotRecorded, kPathHidden,
    kFailureHidden, kNoteHidden;
extern const LocalizedText kReportInformation, kDestination, kFailures, kReceipts, kRecordNotes;
extern const LocalizedText kTasks, kOutcomeCounts, kGenerated, kSnapshotId, kAppVersion, kOperator, kNote, kType,
    kState, kTaskId, kProject, kSource, kStarted, kFinished, kDuration, kSourceFiles, kSourceSize, kVerifyMode,
    kRetryOf, kPath, kCopyCounts, kProgressFiles, kProgressSize, kNewlyWritten, kVerification, kVerifyDetail,
    kMessage;
extern const LocalizedText kArtifactFailures, kMaterialFailures;
// The masthead label of the HTML page.
extern const LocalizedText kMasthead;
}  // namespace texts

// Labels of the record vocabularies; a value outside them is shown as the functions say.
std::string_view task_label(std::string_view task_type, ReportLocale locale);        // unknown: unchanged
std::string_view state_label(std::string_view state, ReportLocale locale);           // unknown: "incomplete"
// nullptr when the value is outside the table.
const LocalizedText* verify_mode_text(std::string_view mode);
std::string_view verification_label(std::string_view verification, ReportLocale locale);  // unknown: not recorded
const LocalizedText* warning_code_text(std::string_view warning);

}  // namespace kelvarin::core::report
