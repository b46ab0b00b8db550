/*
 * Builds the small HTML page for a launch address that was already used, in the language the
 * browser prefers. The Accept-Language value is split at its commas, and each entry becomes a
 * language index and a weight. The index with the highest weight then picks the tag, title and
 * text from three parallel arrays. An empty value, or one that names none of the four languages,
 * gives index 0, simplified Chinese.
 */
#include "shell/bridge/spent_launch_page.hpp"

#include "core/encoding/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace kelvarin::shell {

namespace {

// One text in the four languages, in the order zh-CN, zh-TW, en, ja.
using Texts = std::array<std::string_view, 4>;
// kTitle, kText and the numbers that language_of() returns all follow this order, so a language
// moved here must be moved there too.
constexpr Texts kLanguages{"zh-CN", "zh-TW", "en", "ja"};

constexpr Texts kTitle{"这个启动地址已经用过", "這個啟動位址已經用過", "This launch address was already used",
                       "この起動アドレスは使用済みです"};
constexpr Texts kText{
    "每个启动地址只能打开一次凯林的页面，这个地址已经用过了。请再次启动凯林：它会在终端里打印一个新的地址，用新地址打开页面。"
    "凯林仍在运行时也一样，再次启动会打印正在运行的凯林的新地址。",
    "每個啟動位址只能開啟一次凯林的頁面，這個位址已經用過了。請再次啟動凯林：它會在終端機裡印出一個新的位址，用新位址開啟頁面。"
    "凯林仍在執行時也一樣，再次啟動會印出正在執行的凯林的新位址。",
    "Each launch address opens Kelvarin's page once, and this one has been used. Start Kelvarin again: it prints a "
    "fresh address in the terminal, which opens the page. The same holds while Kelvarin is still running: starting it "
    "again prints a fresh address of the running program.",
    "起動アドレスで凯林のページを開けるのは一度だけで、このアドレスはもう使われました。凯林をもう一度起動すると、端末に新しい"
    "アドレスが表示されるので、それでページを開いてください。凯林が動作中でも同じで、もう一度起動すると動作中の凯林の新しい"
    "アドレスが表示されます。"};

// Which of the four a language tag asks for; none for another language (or "*").
std::optional<std::size_t> language_of(std::string_view tag)
{
    const auto lower = core::ascii_lower(tag);
    const auto is = [&](std::string_view primary) {
        // The hyphen keeps longer primary tags apart: "en-GB" counts as "en", but "enm" does not.
        return lower == primary || lower.starts_with(std::string(primary) + "-");
    };
    if (is("zh")) {
        // Traditional script: asked by name, or by a region that writes it.
        for (std::string_view traditional : {"zh-hant", "zh-tw", "zh-hk", "zh-mo"})
            if (lower == traditional || lower.starts_with(std::string(traditional) + "-"))
                return 1;
        // "zh-Hant-HK" and "zh-TW" have returned 1 by now; "zh", "zh-CN" and also "zh-Hans-TW" end
        // here, because the script comes before the region in the tag.
        return 0;
    }
    if (is("en"))
        return 2;
    if (is("ja"))
        return 3;
    return std::nullopt;
}

// The weight of a choice's parameters ("q=0.8"): 1 when none is given, 0 for one that does not read.
double weight_of(std::string_view parameters)
{
    while (!parameters.empty()) {
        const auto end = parameters.find(';');
        auto parameter = core::trim_ascii_white_space(parameters.substr(0, end));
        parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
        // Parameters other than the weight are passed over; the first "q=" found decides.
        if (parameter.size() < 2 || core::ascii_lower(parameter.substr(0, 2)) != "q=")
            continue;
        const auto value = parameter.substr(2);
        double weight = 0;
        auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), weight);
        // The whole value must be a number from 0 to 1. "0.8" gives 0.8, while "0.8x", "1.5" and
        // an empty value give 0, which makes language_index() drop the entry.
        return error == std::errc() && at == value.data() + value.size() && weight >= 0 && weight <= 1 ? weight : 0;
    }
    return 1;
}

std::size_t language_index(std::string_view accept_language)
{
    struct Choice {
        std::size_t language;
        double weight;
    };
    std::vector<Choice> choices;
    // For "fr, en;q=0.7, zh-TW;q=0.9", "fr" is dropped as unsupported, "en" is kept as index 2
    // with 0.7 and "zh-TW" as index 1 with 0.9; the sort puts the latter first, so the answer is
    // 1.
    while (!accept_language.empty()) {
        const auto end = accept_language.find(',');
        const auto entry = accept_language.substr(0, end);
        accept_language = end == std::string_view::npos ? std::string_view() : accept_language.substr(end + 1);
        const auto separator = entry.find(';');
        const auto language = language_of(core::trim_ascii_white_space(entry.substr(0, separator)));
        const auto weight = separator == std::string_view::npos ? 1.0 : weight_of(entry.substr(separator + 1));
        // A weight of 0 means "not this one".
        if (language && weight > 0)
            choices.push_back({*language, weight});
    }
    // Equal weights keep the browser's order.
    std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) { return a.weight > b.weight; });
    return choices.empty() ? 0 : choices.front().language;
}

}  // namespace

std::string spent_launch_page(std::string_view accept_language)
{
    const auto at = language_index(accept_language);
    // Only the fixed texts above are put into the markup, unescaped. The header value merely
    // selects among them; text taken from a request would have to be escaped first.
    return fmt::format("<!DOCTYPE html>\n<html lang=\"{0}\">\n<head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\"><title>{1}</title></head>\n"
                       "<body>\n<h1>{1}</h1>\n<p>{2}</p>\n</body>\n</html>\n",
                       kLanguages[at], kTitle[at], kText[at]);
}

}  // namespace kelvarin::shell
