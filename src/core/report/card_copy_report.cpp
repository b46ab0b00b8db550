/*
 * Renders the result of one card copy as plain text and as an HTML page, and derives a label from
 * a card's name that is free of reserved characters. Both reports take their conclusion from the
 * same verdict and their figures from the same input, so they cannot disagree about whether the
 * copy succeeded. Each walks the destinations in order, numbering them from 1, and shows a failure
 * list only where there is one. In the page, names, paths and other free text pass through
 * html_escape.
 */
#include "core/report/card_copy_report.hpp"

#include "core/encoding/utf8_text.hpp"
#include "core/report/report_text.hpp"

#include <fmt/format.h>

namespace kelvarin::core::report {

namespace {

std::string rule()
{
    // The dash is a multi-byte character, so it is appended as a string 38 times; the fill
    // constructor of std::string repeats a single char only.
    std::string line;
    for (int i = 0; i < 38; ++i)
        line += "─";
    return line;
}

bool any_failures(const ReportInput& input)
{
    for (const auto& dest : input.destinations)
        if (!dest.failures.empty())
            return true;
    return false;
}

// The views point at string literals, which last for the whole program, so a verdict can be
// returned by value without owning any text.
struct Verdict {
    std::string_view conclusion;   // the text report's last line
    std::string_view status;       // the HTML page's status line
    std::string_view colour;
};

// Listed failures are named first: they are what the reader must deal with before the card is
// formatted. A failure outside the lists (a manifest, a destination that changed, a verification
// that could not run) still fails the copy.
Verdict verdict(const ReportInput& in)
{
    // Tested before the end state, so a copy that ended as Verified but has one failed file in any
    // destination still gets the red warning.
    if (any_failures(in))
        return {"结论:存在失败文件,请勿格式化存储卡,先处理失败清单!", "存在失败文件 ⚠", "#c0392b"};
    switch (in.end) {
    case CopyEnd::Verified: return {"结论:全部素材已拷完并通过校验。", "全部拷完 · 校验通过", "#2e7d32"};
    case CopyEnd::Unverified:
        return {"结论:全部素材已拷完,但没有校验;请自己确认素材没问题再格式化存储卡。", "全部拷完 · 未校验", "#b8860b"};
    case CopyEnd::Cancelled:
        return {"结论:校验中途被取消,素材没有全部校验;请勿格式化存储卡。", "校验已取消 ⚠", "#b8860b"};
    // Leaves the switch for the return below it, which also catches a value outside the
    // enumerators, so an unknown end state is never shown as success.
    case CopyEnd::Failed: break;
    }
    return {"结论:有素材或校验产物未完整落定,请勿格式化存储卡,详见任务结果。", "未完整落定 ⚠", "#c0392b"};
}

}  // namespace

// The qualification is needed: inside the member, the plain name would find the member itself,
// which takes no arguments, and not the namespace function.
std::string ReportInput::avg_speed() const { return report::avg_speed(duration, total_bytes); }

std::string duration_text(std::uint64_t s)
{
    // Integer division splits the seconds, evaluated left to right: 3725 gives 3725 / 3600 = 1
    // hour, 125 / 60 = 2 minutes and 3725 % 60 = 5 seconds. Once a larger unit appears the smaller
    // ones are printed even at zero, so 3600 reads as 1 hour, 0 minutes, 0 seconds, while 59 shows
    // seconds alone.
    if (s >= 3600)
        return fmt::format("{} 小时 {} 分 {} 秒", s / 3600, s % 3600 / 60, s % 60);
    if (s >= 60)
        return fmt::format("{} 分 {} 秒", s / 60, s % 60);
    return fmt::format("{} 秒", s);
}

std::string card_report_text(const ReportInput& in)
{
    std::string out;
    // Every line goes through this helper, so each one, including the conclusion, ends in a
    // newline.
    auto line = [&](std::string text) { out += text + "\n"; };
    line("凯林 · 拷卡报告");
    line(rule());
    line(fmt::format("项目:{}", in.project));
    line(fmt::format("存储卡:{}(机位 {})", in.card, in.camera));
    line(fmt::format("开始:{}", in.started));
    line(fmt::format("结束:{}", in.finished));
    line(fmt::format("用时:{}(平均 {})", duration_text(in.duration), in.avg_speed()));
    line(rule());
    line(fmt::format("素材:{} 个文件 / {}", in.file_count, format_bytes(in.total_bytes)));
    line(fmt::format("构成:视频 {} · 照片 {} · 音频 {} · 其他 {}", in.video, in.photo, in.audio, in.other));
    line(fmt::format("校验方式:{}", in.verify_mode));
    std::size_t number = 1;
    for (const auto& dest : in.destinations) {
        line(rule());
        line(fmt::format("目的地 {}:{}", number++, dest.path));
        line(fmt::format("  新拷 {} · 已存在跳过 {} · 改名保留 {} · 失败 {}", dest.copied, dest.skipped,
                         dest.conflict_named, dest.failures.size()));
        line(fmt::format("  校验:{}", dest.verification));
        for (const auto& note : dest.notes)
            line(fmt::format("  注意:{}", note));
        if (!dest.failures.empty()) {
            line("  ⚠ 失败清单:");
            for (const auto& [path, reason] : dest.failures)
                line(fmt::format("    - {}({})", path, reason));
        }
    }
    line(rule());
    line(std::string(verdict(in).conclusion));
    return out;
}

std::string card_report_html(const ReportInput& in)
{
    // Computed once, because both the colour and the status text of the summary box come from it;
    // they are fixed literals and go in without escaping.
    const Verdict shown = verdict(in);
    std::string out;
    out += "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"UTF-8\">";
    out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
    out += fmt::format("<title>拷卡报告 · {}</title></head>", html_escape(in.project));
    out += "<body style=\"margin:0;padding:24px;background:#faf7f0;font-family:-apple-system,'PingFang SC','Microsoft "
           "YaHei',sans-serif;color:#1a1a1a\">";
    out += "<div style=\"max-width:640px;margin:0 auto;background:#fff;border-radius:16px;padding:24px 28px;"
           "box-shadow:0 4px 24px rgba(0,0,0,.06)\">";
    out += "<div style=\"font-size:13px;letter-spacing:2px;color:#b8860b\">凯林 · 拷卡报告</div>";
    out += fmt::format("<h1 style=\"font-size:22px;margin:8px 0\">{}</h1>", html_escape(in.project));
    out += fmt::format("<div style=\"color:#777;font-size:14px\">{}(机位 {})</div>", html_escape(in.card),
                       html_escape(in.camera));
    out += "<div style=\"margin:16px 0;padding:14px 16px;background:linear-gradient(135deg,#fdf6e3,#faf0d7);"
           "border-radius:12px\">";
    out += fmt::format("<div style=\"font-size:16px;font-weight:700;color:{}\">{}</div>", shown.colour, shown.status);
    out += fmt::format("<div style=\"color:#555;font-size:14px\">{} 个文件 · {} · 用时 {}(平均 {})</div>", in.file_count,
                       format_bytes(in.total_bytes), duration_text(in.duration), in.avg_speed());
    out += fmt::format("<div style=\"color:#555;font-size:14px\">视频 {} · 照片 {} · 音频 {} · 其他 {} · 校验:{}</div>",
                       in.video, in.photo, in.audio, in.other, html_escape(in.verify_mode));
    out += "</div>";
    std::size_t number = 1;
    for (const auto& dest : in.destinations) {
        out += "<div style=\"margin:12px 0;padding:12px 16px;border:1px solid #e8e0cc;border-radius:12px\">";
        out += fmt::format("<div style=\"font-weight:600\">目的地 {}:{}</div>", number++, html_escape(dest.path));
        out += fmt::format("<div style=\"color:#555;font-size:14px\">新拷 {} · 已存在跳过 {} · 改名保留 {} · 失败 {}</div>",
                           dest.copied, dest.skipped, dest.conflict_named, dest.failures.size());
        out += fmt::format("<div style=\"color:#555;font-size:14px\">校验:{}</div>", html_escape(dest.verification));
        for (const auto& note : dest.notes)
            out += fmt::format("<div style=\"color:#b8860b;font-size:13px\">注意:{}</div>", html_escape(note));
        if (!dest.failures.empty()) {
            // The list and its wrapper are opened and closed inside this branch, which keeps the
            // tags balanced for a destination without failures.
            out += "<div style=\"color:#c0392b;font-size:13px\"><b>失败清单</b><ul style=\"margin:4px 0;padding-left:20px\">";
            for (const auto& [path, reason] : dest.failures)
                out += fmt::format("<li>{}({})</li>", html_escape(path), html_escape(reason));
            out += "</ul></div>";
        }
        out += "</div>";
    }
    out += fmt::format("<div style=\"color:#999;font-size:12px\">开始 {} · 结束 {}</div>", html_escape(in.started),
                       html_escape(in.finished));
    out += "</div></body></html>";
    return out;
}

std::string report_label(std::string_view card_label)
{
    // Every character to replace is a one-byte ASCII character or a C1 control (0xC2 0x80–0x9F),
    // so the text is rewritten byte by byte without decoding it.
    const std::string text = to_text_lossy(card_label);
    constexpr std::string_view kReserved = "\\/:*?\"<>|";
    std::string replaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The cast to unsigned matters here: with a signed char, the bytes of a multi-byte
        // character would be negative and pass the test for being below 0x20. As it is, they are
        // 0x80 or above and match none of these conditions, so Chinese names survive, while
        // "A/B:1" becomes "A_B_1".
        if (byte < 0x20 || byte == 0x7f || kReserved.find(text[i]) != std::string_view::npos) {
            replaced += '_';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            replaced += '_';
            // Skips the second byte of the pair, so a control such as 0xC2 0x85 yields one
            // underscore and leaves no stray continuation byte behind.
            ++i;
        } else {
            replaced += text[i];
        }
    }
    // Trimming comes after the replacement, so a leading tab has already become an underscore and
    // stays, while plain spaces at the ends are dropped. A name that is empty or only spaces ends
    // up empty and falls back to "CARD".
    std::string out(trim_unicode_white_space_utf8(replaced));
    return out.empty() ? "CARD" : out;
}

}  // namespace kelvarin::core::report
