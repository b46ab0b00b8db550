// Lays the report document out on A4 pages with Pango and draws it into a PDF with Cairo.
//
// The document is one flow of paragraphs (brand line, title, subtitle, then per section its
// heading and one paragraph per row, then the footer). Each page's text frame takes as many
// lines as fit; the pages are fully laid out before anything is drawn, so a document that cannot
// be laid out writes nothing. Every page but the first carries a running header naming the
// section in force at its top, and every page a rule and its number.

#include "kelvarin_report_pdf.h"
#include "report_pdf_input.hpp"

#include <cairo-pdf.h>
#include <cerrno>
#include <memory>
#include <optional>
#include <pango/pangocairo.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace kelvarin::report_pdf {

namespace {

// Page geometry in PDF points. Cairo's origin is the top left corner; the comments give the
// same places measured from the bottom, as PDF measures them.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 52;                                  // left and right
constexpr double kFrameWidth = kPageWidth - 104;
constexpr double kFrameTop = 62;                                // 62 from the top
constexpr double kFrameBottom = kPageHeight - 59;               // 59 from the bottom
constexpr double kHeaderBaseline = 32;                          // page height − 32
constexpr double kRuleY = kPageHeight - 46;                     // 46 from the bottom
constexpr double kPageNumberBaseline = kPageHeight - 30;        // 30 from the bottom
constexpr int kMaxPages = 10000;
constexpr std::size_t kHeaderCharacters = 42;

struct Colour {
    double red, green, blue;
};
constexpr Colour kInk{0.15, 0.14, 0.12};
constexpr Colour kMuted{0.43, 0.41, 0.37};
constexpr Colour kAccent{0.58, 0.41, 0.08};
constexpr double kRuleGray = 0.88;

// Helvetica Neue is not free; Nimbus Sans is the metric clone of Helvetica that Debian ships.
// CJK text falls back to Noto Sans CJK in the variant of the document's language.
struct Face {
    double size;
    PangoWeight weight;
};
constexpr Face kBody{10.5, PANGO_WEIGHT_NORMAL};
constexpr Face kLabel{9.5, PANGO_WEIGHT_MEDIUM};
constexpr Face kHeading{13.5, PANGO_WEIGHT_BOLD};
constexpr Face kTitle{25, PANGO_WEIGHT_BOLD};
constexpr Face kFurniture{8.5, PANGO_WEIGHT_NORMAL};

struct ParagraphStyle {
    double before, after, line;
};
constexpr ParagraphStyle kBrandStyle{0, 20, 1};
constexpr ParagraphStyle kTitleStyle{0, 7, 1};
constexpr ParagraphStyle kSubtitleStyle{0, 21, 2};
constexpr ParagraphStyle kHeadingStyle{12, 8, 1};
constexpr ParagraphStyle kRowStyle{0, 5, 2};
constexpr ParagraphStyle kFooterStyle{22, 0, 3};

struct Run {
    std::string text;
    Face face;
    Colour colour;
};

struct Paragraph {
    std::vector<Run> runs;
    ParagraphStyle style;
    std::size_t offset = 0;   // where the paragraph starts in the whole text
};

struct SectionMark {
    std::size_t offset;
    std::string heading;
};

// Owns one reference of a GObject (Pango layouts and contexts).
template <typename T>
class GRef {
public:
    explicit GRef(T* object = nullptr) : object_(object) {}
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef()
    {
        if (object_)
            g_object_unref(object_);
    }
    T* get() const { return object_; }

private:
    T* object_;
};

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using FontPtr = std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)>;

// Han characters look different in Chinese and Japanese typography, and the renderer is given
// no language: kana mark Japanese, a few characters that only traditional Chinese writes mark
// zh-TW, and everything else is set as simplified Chinese.
struct CjkVariant {
    const char* family;
    const char* language;
};

CjkVariant cjk_variant_of(const InputDocument& document)
{
    std::string all = document.title + document.subtitle + document.footer;
    for (const auto& section : document.sections) {
        all += section.heading;
        for (const auto& row : section.rows)
            all += row.key + row.value;
    }
    bool traditional = false;
    static constexpr std::u32string_view kTraditionalOnly = U"務報資錄產據驗證檔與數態開結專來單說們會為對過時間轉檢";
    for (const char* p = all.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF))
            return {"Noto Sans CJK JP", "ja"};
        if (kTraditionalOnly.find(static_cast<char32_t>(c)) != std::u32string_view::npos)
            traditional = true;
    }
    return traditional ? CjkVariant{"Noto Sans CJK TC", "zh-tw"} : CjkVariant{"Noto Sans CJK SC", "zh-cn"};
}

class Typesetter {
public:
    Typesetter(PangoContext* context, const CjkVariant& cjk)
        : context_(context), families_(std::string("Nimbus Sans,") + cjk.family + ",sans-serif")
    {
        pango_context_set_language(context, pango_language_from_string(cjk.language));
    }

    FontPtr font(const Face& face) const
    {
        FontPtr description(pango_font_description_new(), &pango_font_description_free);
        pango_font_description_set_family(description.get(), families_.c_str());
        pango_font_description_set_weight(description.get(), face.weight);
        pango_font_description_set_absolute_size(description.get(), face.size * PANGO_SCALE);
        return description;
    }

    // One paragraph as a layout of the text frame's width, wrapped at words (or anywhere in a
    // word too long for a line, such as a path).
    GRef<PangoLayout> paragraph_layout(const Paragraph& paragraph) const
    {
        GRef<PangoLayout> layout(pango_layout_new(context_));
        std::string text;
        PangoAttrList* attributes = pango_attr_list_new();
        for (const auto& run : paragraph.runs) {
            const auto start = static_cast<guint>(text.size());
            text += run.text;
            const auto end = static_cast<guint>(text.size());
            add_attribute(attributes, pango_attr_font_desc_new(font(run.face).get()), start, end);
            add_attribute(attributes,
                          pango_attr_foreground_new(channel(run.colour.red), channel(run.colour.green),
                                                    channel(run.colour.blue)),
                          start, end);
        }
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        pango_layout_set_attributes(layout.get(), attributes);
        pango_attr_list_unref(attributes);
        pango_layout_set_width(layout.get(), static_cast<int>(kFrameWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        pango_layout_set_spacing(layout.get(), static_cast<int>(paragraph.style.line * PANGO_SCALE));
        return layout;
    }

    GRef<PangoLayout> furniture_layout(std::string_view text) const
    {
        return paragraph_layout(Paragraph{{Run{std::string(text), kFurniture, kMuted}}, {0, 0, 0}});
    }

private:
    static guint16 channel(double value) { return static_cast<guint16>(value * 65535 + 0.5); }
    static void add_attribute(PangoAttrList* list, PangoAttribute* attribute, guint start, guint end)
    {
        attribute->start_index = start;
        attribute->end_index = end;
        pango_attr_list_insert(list, attribute);
    }

    PangoContext* context_;
    std::string families_;
};

std::vector<Paragraph> paragraphs_of(const InputDocument& document, std::vector<SectionMark>& marks)
{
    std::vector<Paragraph> paragraphs;
    std::size_t offset = 0;
    auto add = [&](std::vector<Run> runs, ParagraphStyle style) {
        Paragraph paragraph{std::move(runs), style, offset};
        for (const auto& run : paragraph.runs)
            offset += run.text.size();
        offset += 1;   // the line feed that ends the paragraph
        paragraphs.push_back(std::move(paragraph));
    };
    add({{"凯林  KELVARIN", kLabel, kAccent}}, kBrandStyle);
    add({{document.title, kTitle, kInk}}, kTitleStyle);
    add({{document.subtitle, kBody, kMuted}}, kSubtitleStyle);
    for (const auto& section : document.sections) {
        marks.push_back({offset, section.heading});
        add({{section.heading, kHeading, kAccent}}, kHeadingStyle);
        for (const auto& row : section.rows) {
            std::vector<Run> runs;
            if (!row.key.empty())
                runs.push_back({row.key + "   ", kLabel, kMuted});
            runs.push_back({row.value, kBody, kInk});
            add(std::move(runs), kRowStyle);
        }
    }
    add({{document.footer, kBody, kMuted}}, kFooterStyle);
    return paragraphs;
}

struct PlacedLine {
    PangoLayoutLine* line;   // owned by its paragraph's layout
    double x;
    double baseline;
};

struct Page {
    std::size_t first_offset = 0;   // where the text of this page begins
    std::vector<PlacedLine> lines;
};

// Fills pages with as many lines as each text frame holds. Spacing before a paragraph is not
// added at the top of a page, where it would only push the text down.
std::variant<std::vector<Page>, std::int32_t> paginate(const std::vector<Paragraph>& paragraphs,
                                                        const std::vector<GRef<PangoLayout>>& layouts)
{
    std::vector<Page> pages(1);
    double y = kFrameTop;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const auto& style = paragraphs[p].style;
        if (!pages.back().lines.empty())
            y += style.before;
        PangoLayoutIter* iter = pango_layout_get_iter(layouts[p].get());
        bool first_line = true;
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const double height = static_cast<double>(logical.height) / PANGO_SCALE;
            const double ascent = static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
            if (!first_line && !pages.back().lines.empty())
                y += style.line;
            if (y + height > kFrameBottom) {
                if (pages.back().lines.empty()) {
                    pango_layout_iter_free(iter);
                    return KELVARIN_PDF_FRAME_EMPTY;
                }
                if (pages.size() == kMaxPages) {
                    pango_layout_iter_free(iter);
                    return KELVARIN_PDF_TOO_MANY_PAGES;
                }
                pages.emplace_back();
                y = kFrameTop;
            }
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            if (pages.back().lines.empty())
                pages.back().first_offset = paragraphs[p].offset + static_cast<std::size_t>(line->start_index);
            pages.back().lines.push_back({line, kMargin + static_cast<double>(logical.x) / PANGO_SCALE, y + ascent});
            y += height;
            first_line = false;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        y += style.after;
    }
    return pages;
}

// The first `count` user-perceived characters of `text`.
std::string first_characters(const Typesetter& typesetter, const std::string& text, std::size_t count)
{
    auto layout = typesetter.furniture_layout(text);
    int attr_count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout.get(), &attr_count);
    std::size_t clusters = 0;
    int char_index = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p), ++char_index) {
        if (char_index > 0 && char_index < attr_count && attrs[char_index].is_cursor_position && ++clusters == count)
            return text.substr(0, static_cast<std::size_t>(p - text.c_str()));
    }
    return text;
}

void show_line(cairo_t* cr, const GRef<PangoLayout>& layout, double x, double baseline)
{
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout.get(), 0));
}

double line_width(const GRef<PangoLayout>& layout)
{
    PangoRectangle logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout.get(), 0), nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

void draw_page(cairo_t* cr, const Typesetter& typesetter, const Page& page, int number,
               const std::vector<SectionMark>& marks)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, kPageWidth, kPageHeight);
    cairo_fill(cr);

    for (const auto& placed : page.lines) {
        cairo_move_to(cr, placed.x, placed.baseline);
        pango_cairo_show_layout_line(cr, placed.line);
    }

    if (number > 1) {
        const SectionMark* in_force = nullptr;
        for (const auto& mark : marks)
            if (mark.offset <= page.first_offset)
                in_force = &mark;
        if (in_force) {
            auto header = typesetter.furniture_layout(first_characters(typesetter, in_force->heading, kHeaderCharacters));
            show_line(cr, header, kPageWidth - kMargin - line_width(header), kHeaderBaseline);
        }
    }

    cairo_set_source_rgb(cr, kRuleGray, kRuleGray, kRuleGray);
    cairo_set_line_width(cr, 0.5);
    cairo_move_to(cr, kMargin, kRuleY);
    cairo_line_to(cr, kPageWidth - kMargin, kRuleY);
    cairo_stroke(cr);

    auto page_number = typesetter.furniture_layout(std::to_string(number));
    show_line(cr, page_number, kPageWidth - kMargin, kPageNumberBaseline);
    cairo_show_page(cr);
}

cairo_status_t append_to_buffer(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Writes all of `bytes`; a write interrupted by a signal is repeated, any other short or
// failed write is a failure.
bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::int32_t render_report_pdf(const char* json, std::int32_t fd)
{
    if (!json || fd < 0)
        return KELVARIN_PDF_BAD_INPUT;
    auto input = read_input_document(json);
    if (auto* status = std::get_if<std::int32_t>(&input))
        return *status;
    const auto& document = std::get<InputDocument>(input);

    std::string pdf;
    SurfacePtr surface(cairo_pdf_surface_create_for_stream(append_to_buffer, &pdf, kPageWidth, kPageHeight),
                       &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return KELVARIN_PDF_NO_CONTEXT;
    CairoPtr cr(cairo_create(surface.get()), &cairo_destroy);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return KELVARIN_PDF_NO_CONTEXT;

    // A context of its own per call: the renderer may run on several threads at once.
    GRef<PangoContext> context(pango_cairo_create_context(cr.get()));
    pango_cairo_context_set_resolution(context.get(), 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    Typesetter typesetter(context.get(), cjk_variant_of(document));

    std::vector<SectionMark> marks;
    const auto paragraphs = paragraphs_of(document, marks);
    std::vector<GRef<PangoLayout>> layouts;
    layouts.reserve(paragraphs.size());
    for (const auto& paragraph : paragraphs)
        layouts.push_back(typesetter.paragraph_layout(paragraph));

    auto paginated = paginate(paragraphs, layouts);
    if (auto* status = std::get_if<std::int32_t>(&paginated))
        return *status;
    const auto& pages = std::get<std::vector<Page>>(paginated);
    if (pages.empty() || pages.front().lines.empty())
        return KELVARIN_PDF_NO_PAGE;

    for (std::size_t i = 0; i < pages.size(); ++i)
        draw_page(cr.get(), typesetter, pages[i], static_cast<int>(i + 1), marks);
    cr.reset();
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return KELVARIN_PDF_NO_CONTEXT;

    return write_all(fd, pdf) ? KELVARIN_PDF_OK : KELVARIN_PDF_WRITE_FAILED;
}

}  // namespace kelvarin::report_pdf

extern "C" int32_t kelvarin_render_report_pdf(const char* json, int32_t fd)
{
    // Nothing may escape a C entry: an allocation failure is reported as a failed context.
    try {
        return kelvarin::report_pdf::render_report_pdf(json, fd);
    } catch (...) {
        return KELVARIN_PDF_NO_CONTEXT;
    }
}
