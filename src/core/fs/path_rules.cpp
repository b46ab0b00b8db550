/*
 * Judges names and '/'-separated paths as text and words the resulting errors. Both path checks
 * walk their segments through `for_each_segment`, which passes on the first error it gets: the
 * strict one hands each segment to `validate_component`, the contained one bars just the segments
 * that could not name an entry or would climb. `validate_component` decodes a name once, then
 * tests bytes or code points as each rule needs. Its order matters, since later steps rely on the
 * name being non-empty.
 */
#include "core/fs/path_rules.hpp"

#include "core/encoding/ascii_text.hpp"
#include "core/encoding/text_replace.hpp"
#include "core/encoding/utf8_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>

namespace kelvarin::core {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxNameCharacters = 255;

// Separators, the characters Windows and exFAT refuse in names, and the C0 and C1 controls.
bool is_forbidden_in_name(char32_t c)
{
    switch (c) {
    case U'|': case U'<': case U'>': case U'"': case U'?': case U'*': case U':': case U'/': case U'\\':
        return true;
    default:
        // Code points are needed here: U+0085 is the two bytes C2 85 in UTF-8, so a test on single
        // bytes would not see it as one control.
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

char ascii_upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of `std::equal` reads as many characters from
    // `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper_char(x) == ascii_upper_char(y); });
}

// Calls `visit(number, segment)` for every '/'-separated segment, numbered from 1, until one
// answers an error.
template <typename Visit>
Result<void> for_each_segment(std::string_view path, Visit visit)
{
    std::size_t number = 1;
    for (;;) {
        auto slash = path.find('/');
        // Without a slash, `substr` takes the whole rest, so the last segment is visited before
        // the loop ends: "a//b" gives "a", "", "b", and "a/" gives "a", "".
        TRY(visit(number, path.substr(0, slash)));
        if (slash == std::string_view::npos)
            return {};
        path.remove_prefix(slash + 1);
        ++number;
    }
}

}  // namespace

AppError path_rule_violation(std::string_view label, std::string_view rule)
{
    return AppError::invalid_preset_path(fmt::format("{}{}", label, rule));
}

bool is_windows_reserved(std::string_view name)
{
    // "con .txt" gives the stem "con ", trimmed and raised to "CON"; ".con" has an empty stem and
    // is not reserved.
    auto stem = name.substr(0, name.find('.'));
    if (stem.empty())
        return false;
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.'))
        stem.remove_suffix(1);
    if (stem.empty())
        return false;
    const std::string upper = ascii_upper(stem);

    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    auto port = std::string_view(upper).substr(0, 3);
    if (port != "COM" && port != "LPT")
        return false;
    // "COM10" leaves "10", which matches neither form below. A superscript digit takes two bytes,
    // so the one-byte test passes it by.
    auto digit = std::string_view(upper).substr(3);
    if (digit.size() == 1)
        return digit[0] >= '1' && digit[0] <= '9';
    // Windows also reserves the ports written with superscript one, two and three.
    return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

Result<void> validate_component(std::string_view label, std::string_view name)
{
    auto scalars = decode_utf8(name);
    if (!scalars)
        return path_rule_violation(label, "不是有效的 UTF-8 文本");

    // `all_of` is true for an empty range, so an empty name stops here and `front()` and `back()`
    // below have something to read.
    if (std::all_of(scalars->begin(), scalars->end(), is_unicode_white_space))
        return path_rule_violation(label, "不能为空");
    if (is_unicode_white_space(scalars->front()) || is_unicode_white_space(scalars->back()))
        return path_rule_violation(label, "不能以空白开头或结尾");
    if (equals_ascii_case_insensitive(name, ".kelvarin"))
        return path_rule_violation(label, "是凯林保留目录");
    if (name == "." || name == "..")
        return path_rule_violation(label, "不能是 . 或 ..");
    if (name.back() == '.')
        return path_rule_violation(label, "不能以句点结尾");
    // Either limit can be the one met: 86 Chinese characters of three bytes each make 258 bytes
    // and are refused.
    if (name.size() > kMaxNameBytes || scalars->size() > kMaxNameCharacters)
        return path_rule_violation(label, "长度不能超过 255 个字符或 255 字节");
    if (std::any_of(scalars->begin(), scalars->end(), is_forbidden_in_name))
        return path_rule_violation(label, "含有路径分隔符、控制字符或系统保留字符");
    if (is_windows_reserved(name))
        return path_rule_violation(label, "使用了 Windows 保留名称");
    return {};
}

Result<void> validate_relative_path(std::string_view label, std::string_view path)
{
    if (path.empty())
        return path_rule_violation(label, "不能为空");
    return for_each_segment(path, [&](std::size_t number, std::string_view segment) {
        // The number goes into the label, so for "a/b" a refusal of "b" names segment 2.
        return validate_component(fmt::format("{}第 {} 段", label, number), segment);
    });
}

Result<void> validate_contained_relative_path(std::string_view label, std::string_view path)
{
    if (path.empty())
        return path_rule_violation(label, "不能为空");
    return for_each_segment(path, [&](std::size_t number, std::string_view segment) -> Result<void> {
        // A NUL would end the path early in a system call that takes a C string.
        if (segment.empty() || segment.find('\0') != std::string_view::npos)
            return path_rule_violation(label, fmt::format("第 {} 段不是有效文件名", number));
        if (segment == "." || segment == "..")
            return path_rule_violation(label, fmt::format("第 {} 段会跳出目标目录", number));
        return {};
    });
}

std::string sample_root_folder_name(std::string_view root_template)
{
    return replace_all(replace_all(root_template, "{日期}", "2026-01-01"), "{项目名}", "示例项目");
}

AppError folder_place_taken(std::string_view relative, int errnum)
{
    if (errnum == ELOOP)
        return AppError::io(errnum, fmt::format("“{}”的路径上有符号链接，凯林不会经过链接写入：请换成实际文件夹后重试", relative));
    return AppError::io(errnum,
                        fmt::format("“{}”的路径上有一个文件占着文件夹的位置，凯林没有动它：请把这个文件移走或改名后重试", relative));
}

AppError unsafe_open_error(int errnum, std::string_view label)
{
    if (errnum == ELOOP)
        return path_rule_violation(label, kThroughLinkRule);
    return AppError::io(errnum);
}

}  // namespace kelvarin::core
