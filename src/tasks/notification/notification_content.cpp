/*
 * Turns the outcome of a task or a card copy into a notification's title and body in one of four
 * languages. Wording sits in constant tables indexed by language; task_content picks its tables
 * from the kind and state strings alone, while card_content also reads the card's label from the
 * database and takes the language from the event. Both return an empty optional when there is
 * nothing to announce.
 */
#include "tasks/notification/notification_content.hpp"

#include <array>

namespace kelvarin::tasks {

namespace {

// One text in the four languages, in the order zh-CN, zh-TW, en, ja.
using Texts = std::array<std::string_view, 4>;

// The language's numeric value is the index, unchecked, so the enumerators must run from 0 to 3 in
// the order of the tables. A table given fewer than four texts still compiles and yields an empty
// string for the rest.
std::string_view pick(const Texts& texts, NotificationLanguage language) { return texts[static_cast<std::size_t>(language)]; }

constexpr Texts kLabelFileCopy{"文件拷贝", "檔案複製", "File copy", "ファイルコピー"};
constexpr Texts kLabelProjectAssets{"素材导入", "素材匯入", "Asset import", "素材の取り込み"};
constexpr Texts kLabelArchive{"本地归档", "本機封存", "Local archive", "ローカルアーカイブ"};
constexpr Texts kLabelNetworkArchive{"NAS 归档", "NAS 封存", "NAS archive", "NAS アーカイブ"};
constexpr Texts kWordDone{"已完成", "已完成", "complete", "完了"};
constexpr Texts kWordVerified{"已验证", "已驗證", "verified", "検証済み"};
constexpr Texts kWordFailed{"失败", "失敗", "failed", "失敗"};
constexpr Texts kSuccessBody{"请在凯林查看任务结果与校验详情。", "請在凯林查看任務結果與校驗詳情。",
                             "Open Kelvarin to review the result and verification details.",
                             "凯林で結果と検証の詳細を確認してください。"};
constexpr Texts kFailureBody{"请在凯林查看失败原因和任务详情。", "請在凯林查看失敗原因與任務詳情。",
                             "Open Kelvarin to review the failure and task details.",
                             "凯林で失敗の原因とタスクの詳細を確認してください。"};

constexpr Texts kCardDone{"拷卡完成", "拷卡完成", "copy complete", "カードコピー完了"};
constexpr Texts kCardFailed{"拷卡未全部完成", "拷卡未全部完成", "copy incomplete", "カードコピー未完了"};
constexpr Texts kVerificationPassed{"校验通过", "校驗通過", "Verification passed", "検証に成功"};
constexpr Texts kVerificationNotRun{"未执行校验", "未執行校驗", "Verification was not run", "検証は未実施"};
constexpr Texts kVerificationOther{"请在凯林查看校验详情", "請在凯林查看校驗詳情", "Review verification details in Kelvarin",
                                   "凯林で検証の詳細を確認してください"};
constexpr Texts kCardEjected{"卡已弹出，可以拔卡", "卡已退出，可以拔卡", "Card ejected; safe to remove",
                             "カードは取り出し済みです"};
constexpr Texts kCardNotEjected{"卡尚未弹出，请确认后再拔卡", "卡尚未退出，請確認後再拔卡",
                                "Card not ejected; check before removal",
                                "カードは未取り出しです。確認してから抜いてください"};
constexpr Texts kCardFailureBody{"请在凯林查看失败清单；先别格式化源卡", "請在凯林查看失敗清單；先別格式化來源卡",
                                 "Review failures in Kelvarin; do not format the source card yet",
                                 "凯林で失敗項目を確認してください。元のカードはまだ初期化しないでください"};

constexpr std::string_view kBodySeparator = " \u00B7 ";

// Points into the constant tables, so the result stays valid for the whole process; null means the
// kind has no notification here, which task_content turns into no content.
const Texts* kind_label(std::string_view kind)
{
    if (kind == "fileCopy") return &kLabelFileCopy;
    if (kind == "projectAssets") return &kLabelProjectAssets;
    if (kind == "archive") return &kLabelArchive;
    if (kind == "networkArchive") return &kLabelNetworkArchive;
    return nullptr;
}

const Texts* state_word(std::string_view state)
{
    if (state == "done") return &kWordDone;
    if (state == "verified") return &kWordVerified;
    if (state == "failed") return &kWordFailed;
    return nullptr;
}

// Copies the pieces into a new string, so the result does not depend on the views it was given.
std::string joined(std::string_view a, std::string_view separator, std::string_view b)
{
    std::string text(a);
    text.append(separator).append(b);
    return text;
}

}  // namespace

// The match is exact and case-sensitive: "en-US" or an empty code falls through to Simplified
// Chinese.
NotificationLanguage notification_language(std::string_view code)
{
    if (code == "en") return NotificationLanguage::En;
    if (code == "ja") return NotificationLanguage::Ja;
    if (code == "zh-TW") return NotificationLanguage::ZhTw;
    return NotificationLanguage::ZhCn;
}

// For example, "archive" and "verified" in English give the title "Local archive verified" with
// the success body.
std::optional<NotificationContent> task_content(std::string_view kind, std::string_view state,
                                                NotificationLanguage language)
{
    const Texts* label = kind_label(kind);
    const Texts* word = state_word(state);
    if (!label || !word)
        return std::nullopt;
    // Unknown states have already returned, so whatever is not "failed" here is "done" or
    // "verified".
    const Texts& body = state == "failed" ? kFailureBody : kSuccessBody;
    return NotificationContent{joined(pick(*label, language), " ", pick(*word, language)),
                               std::string(pick(body, language))};
}

// A database failure comes back as an error, while a missing session or a state other than "done"
// and "failed" is a success holding an empty optional; callers must tell the two apart.
Result<std::optional<NotificationContent>> card_content(store::Connection& connection, const store::OutboxEvent& event)
{
    auto select = TRY(connection.prepare("SELECT card_label FROM copy_sessions WHERE id=?1"));
    TRY(select.bind_all(event.task_id));
    if (!TRY(select.step()))
        return std::optional<NotificationContent>{};
    const auto card_label = TRY(select.text(0));
    const auto language = notification_language(event.notification_lang);

    // Decided before verification and ejection are looked at: a failed copy gets the warning
    // against formatting the card, whatever those fields say.
    if (event.event_state == "failed")
        return std::optional<NotificationContent>(NotificationContent{
            joined(card_label, " ", pick(kCardFailed, language)), std::string(pick(kCardFailureBody, language))});
    if (event.event_state != "done")
        return std::optional<NotificationContent>{};
    // Any status other than the two known ones, an empty one included, only points to the details,
    // so an unfamiliar value is not announced as passed.
    const Texts& verification = event.verification_status == "passed"   ? kVerificationPassed
                                : event.verification_status == "notRun" ? kVerificationNotRun
                                                                        : kVerificationOther;
    const Texts& eject = event.card_ejected ? kCardEjected : kCardNotEjected;
    // With the label "A001", English, "passed" and an ejected card, the title is "A001 copy
    // complete" and the body "Verification passed · Card ejected; safe to remove".
    return std::optional<NotificationContent>(
        NotificationContent{joined(card_label, " ", pick(kCardDone, language)),
                            joined(pick(verification, language), kBodySeparator, pick(eject, language))});
}

}  // namespace kelvarin::tasks
