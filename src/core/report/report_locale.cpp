/*
 * Holds the report's wording in four languages and maps stored codes to it. A language code is
 * resolved once to a locale, and each text then picks its own variant for that locale. Texts that
 * the report builders name directly sit in the texts namespace; those that stand for a stored code
 * are private and reached through the lookup functions at the end. Lookups differ in how they
 * treat an unknown code: some return a fallback text, others a null pointer that leaves the choice
 * to the caller.
 */
#include "core/report/report_locale.hpp"

#include "core/report/task_report.hpp"

namespace kelvarin::core::report {

// Matching is exact and case-sensitive, so "EN" or "en-US" is not English. Every code not listed,
// the empty one included, falls to simplified Chinese.
ReportLocale resolve_report_locale(std::string_view code)
{
    if (code == "en")
        return ReportLocale::En;
    if (code == "ja")
        return ReportLocale::Ja;
    if (code == "zh-TW")
        return ReportLocale::ZhTw;
    return ReportLocale::ZhCn;
}

std::string_view LocalizedText::in(ReportLocale locale) const
{
    switch (locale) {
    case ReportLocale::ZhTw: return zh_tw;
    case ReportLocale::En: return en;
    case ReportLocale::Ja: return ja;
    // Simplified Chinese leaves the switch to share the final return, which also gives a value
    // outside the enumeration a text.
    case ReportLocale::ZhCn: break;
    }
    return zh_cn;
}

namespace texts {
// The four texts are given by position: simplified Chinese, traditional Chinese, English,
// Japanese. A swapped pair would still compile and show the wrong language.
const LocalizedText kDefaultTitle{"凯林任务报告", "凯林任務報告", "Kelvarin task report", "凯林タスクレポート"};
// Follows a project name and a separator, as in "Alpha · Task report", so it has to read well
// after a name.
const LocalizedText kProjectReportWord{"任务报告", "任務報告", "Task report", "タスクレポート"};
const LocalizedText kSubtitle{"基于任务记录生成 · 缺失数据标为未记录", "根據任務記錄產生 · 缺失資料標為未記錄",
                              "Generated from task records · Missing data is marked", "タスク記録から生成 · 欠損データは明示"};
const LocalizedText kFooter{
    "校验结论仅代表任务执行当时；不保证外部文件此刻未改变。多目标和重试任务的来源容量不能直接相加。",
    "驗證結論僅代表任務執行當時；不保證外部檔案目前未變更。多目的地與重試任務的來源容量不能直接相加。",
    "Verification reflects task time only. External files may have changed. Do not sum source size across "
    "destinations or retries.",
    "検証結果はタスク実行時点のものです。外部ファイルの現状は保証しません。保存先や再試行の元データ量を合算しないでください。"};
// Stands for absent and blank values in the rows, and for a verification code that is not known.
const LocalizedText kNotRecorded{"未记录", "未記錄", "Not recorded", "記録なし"};
// The next three texts replace withheld content, so they say that something is hidden, not that it
// is missing.
const LocalizedText kPathHidden{"已隐藏路径", "已隱藏路徑", "Path hidden", "パスを非表示"};
const LocalizedText kFailureHidden{"失败详情已隐藏", "失敗詳情已隱藏", "Failure details hidden", "失敗の詳細を非表示"};
const LocalizedText kNoteHidden{"详情已隐藏", "詳情已隱藏", "Details hidden", "詳細を非表示"};

const LocalizedText kReportInformation{"报告信息", "報告資訊", "Report information", "レポート情報"};
const LocalizedText kDestination{"目的地", "目的地", "Destination", "保存先"};
const LocalizedText kFailures{"失败清单", "失敗清單", "Failures", "失敗一覧"};
const LocalizedText kReceipts{"校验单引用", "驗證單參照", "Verification receipts", "検証記録への参照"};
const LocalizedText kRecordNotes{"记录说明", "記錄說明", "Record notes", "記録に関する注記"};

const LocalizedText kTasks{"任务数", "任務數", "Tasks", "タスク数"};
// The order of the words is fixed by the document builder, which prints the four counts as done,
// failed, cancelled, interrupted. A translation must keep it.
const LocalizedText kOutcomeCounts{"完成／失败／取消／中断", "完成／失敗／取消／中斷",
                                   "Completed / failed / cancelled / interrupted", "完了／失敗／キャンセル／中断"};
const LocalizedText kGenerated{"生成时间", "產生時間", "Generated", "生成日時"};
const LocalizedText kSnapshotId{"快照 ID", "快照 ID", "Snapshot ID", "スナップショット ID"};
const LocalizedText kAppVersion{"凯林版本", "凯林版本", "App version", "アプリバージョン"};
// This label and the next say that the user supplied the value, which sets it apart from what the
// records state.
const LocalizedText kOperator{"操作人（用户填写）", "操作人（使用者填寫）", "Operator (user supplied)", "担当者（ユーザー入力）"};
const LocalizedText kNote{"备注（用户填写）", "備註（使用者填寫）", "Note (user supplied)", "備考（ユーザー入力）"};
const LocalizedText kType{"类型", "類型", "Type", "種類"};
const LocalizedText kState{"状态", "狀態", "State", "状態"};
const LocalizedText kTaskId{"任务 ID", "任務 ID", "Task ID", "タスク ID"};
const LocalizedText kProject{"项目", "專案", "Project", "プロジェクト"};
const LocalizedText kSource{"来源", "來源", "Source", "ソース"};
const LocalizedText kStarted{"开始", "開始", "Started", "開始"};
const LocalizedText kFinished{"结束", "結束", "Finished", "終了"};
const LocalizedText kDuration{"耗时（秒）", "耗時（秒）", "Duration (s)", "所要時間（秒）"};
const LocalizedText kSourceFiles{"来源文件", "來源檔案", "Source files", "元ファイル数"};
const LocalizedText kSourceSize{"来源容量", "來源容量", "Source size", "元データ量"};
const LocalizedText kVerifyMode{"校验模式", "驗證模式", "Verification mode", "検証モード"};
const LocalizedText kRetryOf{"重试自", "重試自", "Retry of", "再試行元"};
const LocalizedText kPath{"路径", "路徑", "Path", "パス"};
// Same rule as for the outcome counts: the row prints copied, skipped, renamed, and all four
// languages must keep that order.
const LocalizedText kCopyCounts{"新拷／跳过／改名", "新複製／略過／重新命名", "Copied / skipped / renamed",
                                "コピー／スキップ／名称変更"};
const LocalizedText kProgressFiles{"任务进度文件（含跳过）", "任務進度檔案（含略過）", "Progress files (includes skipped)",
                                   "進捗ファイル数（スキップを含む）"};
// The label itself warns that progress is not the amount written; the newly written bytes have a
// row of their own.
const LocalizedText kProgressSize{"任务进度容量（非写入量）", "任務進度容量（非寫入量）", "Progress size (not bytes written)",
                                  "進捗データ量（書き込み量ではない）"};
const LocalizedText kNewlyWritten{"新写入量", "新寫入量", "Newly written bytes", "新規書き込み量"};
const LocalizedText kVerification{"校验结论", "驗證結論", "Verification", "検証結果"};
const LocalizedText kVerifyDetail{"校验详情", "驗證詳情", "Verification detail", "検証詳細"};
const LocalizedText kMessage{"说明", "說明", "Message", "説明"};

// These two name the kind of failure at the start of a failure row: "artifact" failures take this
// one, all others the next.
const LocalizedText kArtifactFailures{"报告／校验单生成", "報告／驗證單產生", "Report / receipt output",
                                      "レポート／検証記録の生成"};
const LocalizedText kMaterialFailures{"素材／校验", "素材／驗證", "Media / verification", "素材／検証"};
const LocalizedText kMasthead{"任务记录", "任務紀錄", "Task records", "タスク記録"};
}  // namespace texts

namespace {

const LocalizedText kCardCopy{"相机卡拷贝", "記憶卡複製", "Card copy", "カードコピー"};
const LocalizedText kFileCopy{"文件／文件夹拷贝", "檔案／資料夾複製", "File / folder copy", "ファイル／フォルダコピー"};
const LocalizedText kProjectAssets{"导入项目", "匯入專案", "Project import", "プロジェクト読み込み"};
const LocalizedText kLocalArchive{"本地归档", "本機封存", "Local archive", "ローカルアーカイブ"};
const LocalizedText kNetworkArchive{"网络归档", "網路封存", "Network archive", "ネットワークアーカイブ"};

const LocalizedText kCompleted{"完成", "完成", "Completed", "完了"};
const LocalizedText kFailed{"失败", "失敗", "Failed", "失敗"};
const LocalizedText kCancelled{"已取消", "已取消", "Cancelled", "キャンセル"};
const LocalizedText kInterrupted{"已中断", "已中斷", "Interrupted", "中断"};
// Also the answer for any state the lookup does not know.
const LocalizedText kIncomplete{"未完成", "未完成", "Incomplete", "未完了"};

const LocalizedText kModeNone{"不校验", "不驗證", "Not verified", "検証なし"};
const LocalizedText kModeQuick{"快速校验", "快速驗證", "Quick verification", "クイック検証"};
const LocalizedText kModeFull{"完整校验", "完整驗證", "Full verification", "完全検証"};
const LocalizedText kModeSha{"完整 SHA-256 校验", "完整 SHA-256 驗證", "Full SHA-256 verification", "完全 SHA-256 検証"};

// Worded as a result at task time, in line with the footer, because files may change after the
// run.
const LocalizedText kPassed{"当时校验通过", "當時驗證通過", "Passed at task time", "タスク時点で合格"};
const LocalizedText kVerifyFailed{"校验失败", "驗證失敗", "Failed", "失敗"};
const LocalizedText kNotRun{"未执行校验", "未執行驗證", "Not run", "未実行"};
const LocalizedText kVerifyCancelled{"校验中途被取消，素材没有全部校验", "驗證中途被取消，素材沒有全部驗證",
                                     "Cancelled before every file was verified", "途中で取り消し、すべては検証していません"};

// The three legacy texts explain gaps in older records. They hold no paths, which lets the report
// show them even when paths are hidden.
const LocalizedText kLegacyCardEvidence{
    "旧拷卡记录缺少逐目标结果和实际开始时间。不能从摘要文字推断校验通过。",
    "舊記憶卡紀錄缺少各目的地結果和實際開始時間。不能從摘要文字推斷驗證通過。",
    "This older card record lacks per-destination results and actual start time. The summary does not prove "
    "verification passed.",
    "古いカード記録には保存先ごとの結果と実際の開始時刻がありません。要約だけでは検証合格を判断できません。"};
const LocalizedText kLegacyFailureList{"旧失败清单无法解析；请查看原始任务记录。", "舊失敗清單無法解析；請查看原始任務紀錄。",
                                       "The older failure list could not be read; inspect the original task record.",
                                       "古い失敗一覧を読み取れません。元のタスク記録を確認してください。"};
const LocalizedText kLegacyNasCreatedAt{"旧网络归档记录缺少创建时间。", "舊網路封存紀錄缺少建立時間。",
                                        "This older network archive record has no creation time.",
                                        "古いネットワークアーカイブ記録には作成時刻がありません。"};

}  // namespace

// An unknown type is returned as the caller's own view, not a copy, so the result must not outlive
// the text passed in. The document builder copies it into a string at once.
std::string_view task_label(std::string_view task_type, ReportLocale locale)
{
    if (task_type == "cardCopy")
        return kCardCopy.in(locale);
    if (task_type == "fileCopy")
        return kFileCopy.in(locale);
    if (task_type == "projectAssets")
        return kProjectAssets.in(locale);
    if (task_type == "localArchive")
        return kLocalArchive.in(locale);
    if (task_type == "networkArchive")
        return kNetworkArchive.in(locale);
    return task_type;
}

// "done" and "verified" read the same here, just as they share one count in the report's summary.
// Whether the files passed verification is told by the verification label instead.
std::string_view state_label(std::string_view state, ReportLocale locale)
{
    if (state == "done" || state == "verified")
        return kCompleted.in(locale);
    if (state == "failed")
        return kFailed.in(locale);
    if (state == "cancelled")
        return kCancelled.in(locale);
    if (state == "interrupted")
        return kInterrupted.in(locale);
    // An unknown state is shown as incomplete, so it cannot be taken for a finished task.
    return kIncomplete.in(locale);
}

// Returns a pointer to a constant that lives as long as the program, so callers need not copy or
// free it. Null means the mode is unknown, and the document builder then shows the stored text.
const LocalizedText* verify_mode_text(std::string_view mode)
{
    if (mode == "none")
        return &kModeNone;
    if (mode == "quick")
        return &kModeQuick;
    if (mode == "full")
        return &kModeFull;
    if (mode == "fullSha256")
        return &kModeSha;
    return nullptr;
}

// These codes are separate from task states: "failed" here picks the verification wording,
// although the state lookup knows the same word.
std::string_view verification_label(std::string_view verification, ReportLocale locale)
{
    if (verification == "passed")
        return kPassed.in(locale);
    if (verification == "failed")
        return kVerifyFailed.in(locale);
    if (verification == "notRun")
        return kNotRun.in(locale);
    if (verification == "cancelled")
        return kVerifyCancelled.in(locale);
    // An unknown code, the empty one included, reads as not recorded, so the report claims neither
    // a pass nor a failure it can't support.
    return texts::kNotRecorded.in(locale);
}

// The whole warning must equal a code; a sentence that merely contains one does not match. Null
// tells the caller that this is free text, which it withholds when paths are hidden.
const LocalizedText* warning_code_text(std::string_view warning)
{
    if (warning == kLegacyCardEvidenceUnknown)
        return &kLegacyCardEvidence;
    if (warning == kLegacyFailureListUnreadable)
        return &kLegacyFailureList;
    if (warning == kLegacyNasCreatedAtUnknown)
        return &kLegacyNasCreatedAt;
    return nullptr;
}

}  // namespace kelvarin::core::report
