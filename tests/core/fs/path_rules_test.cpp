/*
 * Pins down which names a preset may use, from a single component through relative paths to a
 * whole folder tree. The larger tests are tables of inputs and exact refusal texts, read through
 * the helper refusal, which also checks the error kind. Paths and trees report the same component
 * rules, with the failing segment or folder numbered in front. A separate, looser check looks at
 * path structure only, and one test covers how a failed open is turned into an error.
 */
#include "core/fs/path_rules.hpp"
#include "core/fs/preset_rules.hpp"

#include "support/test_support.hpp"

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::core;

namespace {

// "" when accepted, else the refusal's text; every refusal must be an InvalidPresetPath.
template <typename T>
std::string refusal(const Result<T>& result)
{
    if (!result.is_error())
        return "";
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidPresetPath) << result.error().debug_string();
    // details() leaves out the fixed opening that message() puts in front, so the tables need to
    // hold only the label and the rule.
    return result.error().details();
}

std::string repeat(std::string_view unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

struct ComponentCase {
    // The name is an owned string because some are built at run time and one holds a NUL byte,
    // which a plain literal conversion would cut short.
    std::string name;
    std::string_view rule;   // "" = accepted
};

TEST(ValidateComponent, FollowsTheOrderedRules)
{
    // Some names break two rules to settle which is reported: " ." is refused for its blank and
    // "CON." for its full stop. 片 takes three bytes in UTF-8, so 85 of them make 255 bytes and
    // pass, while 86 make 258 and fail on bytes alone. A device name is judged by the part before
    // the first full stop, with blanks at its end ignored, so "CON .log" and "lpt9.tar.gz" are
    // refused but ".con" is not.
    const ComponentCase cases[] = {
        {"A001C001.MXF", ""},
        {"素材 {机位}", ""},
        // 1: empty or blank, whatever the kind of white space
        {"", "不能为空"},
        {"   ", "不能为空"},
        {"\u3000\u00A0", "不能为空"},
        // 2: leading or trailing white space, Unicode spaces included
        {" clip", "不能以空白开头或结尾"},
        {"clip ", "不能以空白开头或结尾"},
        {"\u00A0clip", "不能以空白开头或结尾"},
        {"clip\u3000", "不能以空白开头或结尾"},
        {"clip\u2028", "不能以空白开头或结尾"},
        {" .", "不能以空白开头或结尾"},
        // 3: the metadata directory, ASCII case ignored, exactly nine bytes
        {".kelvarin", "是凯林保留目录"},
        {".KELVARIN", "是凯林保留目录"},
        {".Kelvarin", "是凯林保留目录"},
        {"._.kelvarin", ""},
        {".kelvarins", ""},
        // 4 before 5: "." is not judged as ending in a full stop
        {".", "不能是 . 或 .."},
        {"..", "不能是 . 或 .."},
        {"clip.", "不能以句点结尾"},
        {"CON.", "不能以句点结尾"},
        {"...a", ""},
        // 6: bytes and characters
        {repeat("片", 85), ""},
        {repeat("片", 86), "长度不能超过 255 个字符或 255 字节"},
        {repeat("a", 255), ""},
        {repeat("a", 256), "长度不能超过 255 个字符或 255 字节"},
        // 7: separators, controls and reserved characters
        {"a:b", "含有路径分隔符、控制字符或系统保留字符"},
        {"a/b", "含有路径分隔符、控制字符或系统保留字符"},
        {"a\\b", "含有路径分隔符、控制字符或系统保留字符"},
        {"a\tb", "含有路径分隔符、控制字符或系统保留字符"},
        {"a\u0085b", "含有路径分隔符、控制字符或系统保留字符"},
        {"a\x7f" "b", "含有路径分隔符、控制字符或系统保留字符"},
        {std::string("a\0b", 3), "含有路径分隔符、控制字符或系统保留字符"},
        {"a|b", "含有路径分隔符、控制字符或系统保留字符"},
        {"a<b>", "含有路径分隔符、控制字符或系统保留字符"},
        {"say \"hi\"", "含有路径分隔符、控制字符或系统保留字符"},
        {"what?", "含有路径分隔符、控制字符或系统保留字符"},
        {"*.mov", "含有路径分隔符、控制字符或系统保留字符"},
        // 8: Windows device names
        {"con", "使用了 Windows 保留名称"},
        {"Con.txt", "使用了 Windows 保留名称"},
        {"CON .log", "使用了 Windows 保留名称"},
        {"lpt9.tar.gz", "使用了 Windows 保留名称"},
        {"COM1.mov", "使用了 Windows 保留名称"},
        {"COM\u00B9", "使用了 Windows 保留名称"},
        {"COM\u00B2", "使用了 Windows 保留名称"},
        {"lpt\u00B3", "使用了 Windows 保留名称"},
        {"CONSOLE", ""},
        {"COM10", ""},
        {"COM0", ""},
        {"LPT0", ""},
        {"AUXILIARY", ""},
        {".con", ""},
        {"COM\u2074", ""},   // only the superscripts one to three are reserved
        // Malformed UTF-8 is refused, never repaired
        {"clip\xff", "不是有效的 UTF-8 文本"},
        {"\xc0\xaf", "不是有效的 UTF-8 文本"},         // overlong "/"
        {"\xed\xa0\x80", "不是有效的 UTF-8 文本"},     // a surrogate
    };
    for (const auto& c : cases) {
        auto expected = c.rule.empty() ? std::string() : "机位名称" + std::string(c.rule);
        EXPECT_EQ(refusal(validate_component("机位名称", c.name)), expected) << '"' << c.name << '"';
    }
}

TEST(ValidateComponent, ReportsTheFullErrorForTheFrontEnd)
{
    auto result = validate_component("机位名称", "");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "预设路径不安全:机位名称不能为空");
}

struct PathCase {
    std::string path;
    std::string refusal;   // complete text, "" = accepted
};

TEST(ValidateRelativePath, NumbersTheFailingSegment)
{
    // Empty segments count too: "a/b/" has an empty third one and "/a" an empty first. A wholly
    // empty path is refused as a whole, without a number.
    const PathCase cases[] = {
        {"素材/A 机", ""},
        {"", "落点不能为空"},
        {"a//b", "落点第 2 段不能为空"},
        {"/a", "落点第 1 段不能为空"},
        {"a/b/", "落点第 3 段不能为空"},
        {"a/CON", "落点第 2 段使用了 Windows 保留名称"},
        {"a/b/..", "落点第 3 段不能是 . 或 .."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(validate_relative_path("落点", c.path)), c.refusal) << c.path;
}

TEST(ValidateContainedRelativePath, ChecksStructureOnly)
{
    // Names that validate_component refuses, such as "a:b", "COM1" and ".kelvarin", pass here. A
    // single dot is refused like "..", although it would stay in place. The explicit length 5
    // keeps the NUL byte inside the last string.
    const PathCase cases[] = {
        {"a:b/c?d/COM1", ""},
        {".kelvarin/owner.json", ""},
        {"", "落点不能为空"},
        {"a/../b", "落点第 2 段会跳出目标目录"},
        {"a/./b", "落点第 2 段会跳出目标目录"},
        {"..", "落点第 1 段会跳出目标目录"},
        {"a//b", "落点第 2 段不是有效文件名"},
        {"/a", "落点第 1 段不是有效文件名"},
        {"a/", "落点第 2 段不是有效文件名"},
        {std::string("a/b\0c", 5), "落点第 2 段不是有效文件名"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(validate_contained_relative_path("落点", c.path)), c.refusal) << c.path;
}

TEST(UnsafeOpenError, NamesLinksAndPassesEverythingElseOn)
{
    // The helper reads a Result, so the bare error is wrapped in one. ELOOP is the answer of an
    // open that was told not to follow links and met one.
    EXPECT_EQ(refusal(Result<void>(unsafe_open_error(ELOOP, "拷卡落点"))), "拷卡落点经过了符号链接目录或文件");
    auto other = unsafe_open_error(EACCES, "拷卡落点");
    EXPECT_EQ(other.kind(), ErrorKind::Io);
    EXPECT_EQ(other.os_error(), EACCES);
}

// The rules see a preset through the fields they check; this stands in for the model.
struct FakeNode {
    std::string name;
    std::optional<std::map<std::string, std::string>> names;
    std::optional<std::vector<FakeNode>> children;
};
struct FakePreset {
    std::string root_template = "{日期}_{项目名}";
    std::vector<std::string> default_slots = {"A 机", "B 机"};
    std::vector<FakeNode> tree;
};

// Valid as it stands. The table below changes nodes by position, for example the only child of
// tree[2], so reordering or trimming the tree makes those changes hit the wrong node.
FakePreset sample_preset()
{
    FakePreset preset;
    preset.tree = {
        FakeNode{"01_素材", std::map<std::string, std::string>{{"en", "01_Footage"}},
                 std::vector<FakeNode>{FakeNode{"{机位}", std::nullopt, std::vector<FakeNode>{}}}},
        FakeNode{"02_音频", std::nullopt, std::nullopt},
        FakeNode{"03_工程", std::nullopt,
                 std::vector<FakeNode>{FakeNode{"Premiere", std::map<std::string, std::string>{{"en", "Premiere"}}, std::nullopt}}},
    };
    return preset;
}

TEST(ValidatePreset, ChecksTheNamesAProjectWouldCreate)
{
    // Placeholders become fixed sample values, at each occurrence, so a template can be judged by
    // the name it would give.
    EXPECT_EQ(sample_root_folder_name("{日期}_{项目名}_{日期}"), "2026-01-01_示例项目_2026-01-01");

    struct PresetCase {
        const char* what;
        void (*change)(FakePreset&);
        const char* refusal;
    };
    const PresetCase cases[] = {
        {"valid", [](FakePreset&) {}, ""},
        {"root ends in a full stop", [](FakePreset& p) { p.root_template = "{项目名}."; }, "根目录模板不能以句点结尾"},
        {"root placeholder makes a separator",
         [](FakePreset& p) { p.root_template = "{日期}/{项目名}"; }, "根目录模板含有路径分隔符、控制字符或系统保留字符"},
        {"second slot blank", [](FakePreset& p) { p.default_slots[1] = " "; }, "机位 2不能为空"},
        {"top-level default name", [](FakePreset& p) { p.tree[1].name = "AUX"; }, "目录 2 默认名称使用了 Windows 保留名称"},
        {"localized name of a child",
         [](FakePreset& p) { (*p.tree[2].children)[0].names->at("en") = ""; }, "目录 3 / 目录 1 en 名称不能为空"},
        {"a folder beneath the camera placeholder",
         [](FakePreset& p) { (*p.tree[0].children)[0].children->push_back(FakeNode{"a:b", std::nullopt, std::nullopt}); },
         "目录 1 / 目录 1 / 目录 1 默认名称含有路径分隔符、控制字符或系统保留字符"},
        {"the first failure in tree order wins",
         [](FakePreset& p) {
             // Two faults are planted, in folder 1 and folder 3; the expected text names only the
             // one met first.
             p.tree[0].names->at("en") = "x.";
             p.tree[2].name = "";
         },
         "目录 1 en 名称不能以句点结尾"},
    };
    for (const auto& c : cases) {
        auto preset = sample_preset();
        c.change(preset);
        EXPECT_EQ(refusal(validate_preset(preset)), c.refusal) << c.what;
    }
}

TEST(ValidatePreset, WalksALoneTreeWithAnEmptyPrefix)
{
    auto tree = sample_preset().tree;
    // With no prefix the numbering starts directly at the folder, without the " / " that joins
    // levels.
    EXPECT_OK(validate_nodes_at(tree, ""));
    tree[0].name = ".KELVARIN";
    EXPECT_EQ(refusal(validate_nodes_at(tree, "")), "目录 1 默认名称是凯林保留目录");
}

}  // namespace
