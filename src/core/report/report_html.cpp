/*
 * Writes a report document as a single HTML page by appending to one string from top to bottom.
 * Texts from the document and the given locale are escaped on the way in, while the markup, the
 * style sheet and the masthead label are constants and go in as they are. The style sheet relies
 * on the class names and nesting written below, so the two must change together.
 */
#include "core/report/report_html.hpp"

#include "core/report/report_locale.hpp"
#include "core/report/report_text.hpp"

namespace kelvarin::core::report {

namespace {

// One line per numbered group of rules; the page keeps this exact text (2354 bytes).
constexpr std::string_view kStyleSheet =
    "\n"
    "*{box-sizing:border-box}\n"
    "html{background:#f2f0eb}body{margin:0;color:#24221e;font:14px/1.55 -apple-system,BlinkMacSystemFont,"
    "'PingFang SC','Hiragino Sans',sans-serif}\n"
    ".report{max-width:850px;margin:32px auto;padding:48px 56px 36px;background:#fff;border:1px solid #e9e5dc;"
    "border-radius:20px;box-shadow:0 20px 60px #30241212}\n"
    ".masthead{display:flex;align-items:center;justify-content:space-between;gap:20px;padding-bottom:20px;"
    "border-bottom:1px solid #e9e5dc}\n"
    ".brand{display:flex;align-items:baseline;gap:9px;color:#9b7117;font-size:15px;font-weight:750;"
    "letter-spacing:.03em}.brand span{color:#9d9586;font-size:9px;font-weight:700;letter-spacing:.2em}\n"
    ".eyebrow{color:#8b8171;font-size:10px;font-weight:700;letter-spacing:.16em;text-transform:uppercase}\n"
    ".intro{padding:32px 0 28px}.intro h1{margin:0;color:#24221e;font-size:30px;line-height:1.2;"
    "letter-spacing:-.025em;overflow-wrap:anywhere}.sub{margin:11px 0 0;color:#736e65;font-size:12px}\n"
    "section{margin:0 0 28px;break-inside:auto}h2{margin:0 0 12px;padding:0 0 9px;border-bottom:1px solid #dfd7c8;"
    "color:#926813;font-size:15px;line-height:1.35;break-after:avoid;overflow-wrap:anywhere}\n"
    ".fields{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:0 24px;margin:0}.field{min-width:0;"
    "padding:9px 0 10px;border-bottom:1px solid #f0eee9;break-inside:avoid}.field dt{margin:0 0 3px;"
    "color:#777168;font-size:11px;font-weight:600}.field dd{margin:0;color:#26231f;font-size:13px;"
    "font-weight:550;line-height:1.5;overflow-wrap:anywhere;white-space:pre-wrap}\n"
    "section:first-of-type{padding:22px 26px 24px;border:1px solid #e9dfca;border-radius:14px;background:#faf7ef}"
    "section:first-of-type h2{border-color:#e4d7bc}section:first-of-type .field{border-color:#ebe5d8}\n"
    "footer{margin-top:36px;padding-top:16px;border-top:1px solid #e9e5dc;color:#777168;font-size:11px;"
    "line-height:1.65}\n"
    "@media(max-width:640px){.report{margin:0;padding:28px 22px;border:0;border-radius:0;box-shadow:none}"
    ".fields{grid-template-columns:1fr}.intro h1{font-size:25px}section:first-of-type{padding:16px 18px}"
    ".masthead{align-items:flex-start;flex-direction:column;gap:6px}}\n"
    "@page{size:A4;margin:16mm}@media print{html{background:#fff}.report{max-width:none;margin:0;padding:0;"
    "border:0;border-radius:0;box-shadow:none}.intro{padding:25px 0 22px}section:first-of-type{break-inside:avoid}"
    ".field{break-inside:avoid}h2{break-after:avoid}}\n";

}  // namespace

// Order and content come entirely from the document; nothing is reordered, dropped or translated
// here except the masthead label.
std::string report_html(const ReportDocument& document, std::string_view locale)
{
    // Escaped once and used twice, in the page title and in the visible heading.
    const std::string title = html_escape(document.title);
    std::string html;
    html += "<!doctype html><html lang=\"";
    // The code sits inside a quoted attribute, so it has to be escaped like any other text.
    html += html_escape(locale);
    html += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
            "initial-scale=1\"><title>";
    html += title;
    html += "</title><style>";
    // Must stay unescaped: browsers don't decode character references inside a style element, so
    // an escaped quote would break the font names.
    html += kStyleSheet;
    html += "</style></head><body><main class=\"report\"><header class=\"masthead\"><div class=\"brand\">凯林 "
            "<span>KELVARIN</span></div><span class=\"eyebrow\">";
    // The attribute above keeps the code as given, but the label needs a supported language. With
    // "fr" the page says lang="fr" and the label is simplified Chinese.
    html += texts::kMasthead.in(resolve_report_locale(locale));
    html += "</span></header><div class=\"intro\"><h1>";
    html += title;
    html += "</h1><p class=\"sub\">";
    html += html_escape(document.subtitle);
    html += "</p></div>";
    // The first section gets its framed look from section:first-of-type, so no other section
    // element may be written before this loop.
    for (const auto& section : document.sections) {
        html += "<section><h2>";
        html += html_escape(section.heading);
        html += "</h2><dl class=\"fields\">";
        for (const auto& row : section.rows) {
            html += "<div class=\"field\"><dt>";
            // An empty key still writes its dt, which keeps every field the same shape in the
            // grid.
            html += html_escape(row.key);
            html += "</dt><dd>";
            // Line breaks within a value survive on the page because the dd rule uses pre-wrap.
            html += html_escape(row.value);
            html += "</dd></div>";
        }
        html += "</dl></section>";
    }
    html += "<footer>";
    html += html_escape(document.footer);
    html += "</footer></main></body></html>";
    return html;
}

}  // namespace kelvarin::core::report
