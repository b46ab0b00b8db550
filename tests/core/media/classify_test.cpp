/*
 * Checks the tables that decide what a file on a card is: the user's extension lists, the fixed
 * sidecar extensions and the names of junk files and folders. Lists are read from JSON as given,
 * then normalised, which is where bad entries and conflicts are refused, and then compiled into a
 * classifier for lookups. The cases follow those stages and compare error texts, since which rule
 * refuses an input matters as much as that it is refused.
 */
#include "core/media/classify.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::core;
using kelvarin::models::MediaKind;

namespace {

using Lists = std::vector<std::string>;

// The argument order is video, photo, audio, the same order the JSON array form uses.
MediaExtensionMap map_of(Lists video, Lists photo, Lists audio) { return {video, photo, audio}; }

TEST(MediaExtensionMap, BuiltInListsAreTheDocumentedOnes)
{
    auto map = MediaExtensionMap::defaults();
    EXPECT_EQ(map.video, (Lists{"mp4", "mov", "mxf", "avi", "mts", "m2ts", "m4v", "mpg", "mpeg", "braw",
                                "r3d", "crm", "insv", "360"}));
    EXPECT_EQ(map.photo, (Lists{"jpg", "jpeg", "png", "heic", "heif", "dng", "arw", "cr2", "cr3", "crw",
                                "nef", "nrw", "raf", "orf", "rw2", "pef", "gpr", "tif", "tiff", "webp",
                                "insp"}));
    EXPECT_EQ(map.audio, (Lists{"wav", "mp3", "aac", "m4a", "flac", "ogg", "wma", "aif", "aiff"}));
    // The built-ins are already normal: normalising changes nothing.
    auto normal = map.normalized();
    ASSERT_OK(normal);
    EXPECT_EQ(*normal, map);
}

// One input for normalising with its expected outcome. The video list is compared just for
// accepted inputs, so refused ones leave it empty.
struct NormalizeCase {
    const char* what;
    MediaExtensionMap map;
    Lists video;           // the normalised video list when accepted
    const char* error;     // "" = accepted
};

TEST(MediaExtensionMap, NormalizedFollowsTheOrderedRules)
{
    const char* kInvalid = "媒体扩展名无效，只能使用 1–32 位英文字母或数字";
    // An entry is trimmed, loses one leading dot and is lower-cased, and repeats in a list
    // collapse onto the first: " .MP4", "mp4", "Mp4", "MOV" become mp4, mov. Since a single dot is
    // removed, "..mp4" is left as ".mp4" and fails the letters-and-digits rule.
    const NormalizeCase cases[] = {
        {"case and dot variants collapse", map_of({" .MP4", "mp4", "Mp4", "MOV"}, {}, {}), {"mp4", "mov"}, ""},
        {"digits only", map_of({"360"}, {}, {}), {"360"}, ""},
        {"32 letters", map_of({std::string(32, 'a')}, {}, {}), {std::string(32, 'a')}, ""},
        {"empty lists", map_of({}, {}, {}), {}, ""},
        {"two dots", map_of({"..mp4"}, {}, {}), {}, kInvalid},
        {"only a dot", map_of({"."}, {}, {}), {}, kInvalid},
        {"inner space", map_of({"m p4"}, {}, {}), {}, kInvalid},
        {"33 letters", map_of({std::string(33, 'a')}, {}, {}), {}, kInvalid},
        {"white space only", map_of({" \u3000 "}, {}, {}), {}, kInvalid},
        {"non-ASCII letter", map_of({"mp４"}, {}, {}), {}, kInvalid},
        {"dash", map_of({"m-p4"}, {}, {}), {}, kInvalid},
        {"sidecar", map_of({"mp4"}, {"jpg", "XML"}, {}), {}, "媒体扩展名“xml”是固定 sidecar，不能改成独立媒体"},
        {"video and audio", map_of({"mov"}, {}, {"MOV"}), {}, "媒体扩展名“mov”同时属于视频和录音"},
        {"photo and audio", map_of({}, {".png"}, {"wav", "png"}), {}, "媒体扩展名“png”同时属于照片和录音"},
        {"invalid after a conflict-free prefix", map_of({"mp4", "bad!"}, {}, {}), {}, kInvalid},
    };
    for (const auto& c : cases) {
        auto r = c.map.normalized();
        if (*c.error == '\0') {
            ASSERT_OK(r);
            EXPECT_EQ(r->video, c.video) << c.what;
        } else {
            // ASSERT ends the whole test, not just this case, because reading error() below needs
            // a result that failed.
            ASSERT_TRUE(r.is_error()) << c.what;
            EXPECT_EQ(r.error().code(), "other") << c.what;
            EXPECT_EQ(r.error().message(), c.error) << c.what;
        }
    }
}

TEST(MediaExtensionMap, EntryCountsAreCappedAsReceived)
{
    const char* kTooMany = "媒体扩展名数量过多";
    // Repeats would collapse to a single mp4, yet the list is refused: the count is taken before
    // duplicates are dropped.
    Lists same_129(129, "mp4");
    EXPECT_ERROR_TEXT(map_of(same_129, {}, {}).normalized(), kTooMany);
    EXPECT_ERROR_TEXT(map_of({}, {}, same_129).normalized(), kTooMany);

    // A prefix per list keeps the entries distinct across lists, so that a refusal can come from
    // the count and not from a conflict between kinds.
    auto numbered = [](char prefix, int count) {
        Lists list;
        for (int i = 0; i < count; ++i)
            list.push_back(prefix + std::to_string(i));
        return list;
    };
    // Two limits apply. 128 entries in each of two lists pass, 256 in total; one more in the third
    // list makes 257 and is refused, though each list by itself is within 128.
    EXPECT_OK(map_of(numbered('v', 128), numbered('p', 128), {}).normalized());
    EXPECT_ERROR_TEXT(map_of(numbered('v', 128), numbered('p', 128), numbered('a', 1)).normalized(), kTooMany);
}

struct ReadCase {
    const char* json;
    const char* error;     // "" = accepted
};

TEST(MediaExtensionMap, ReadsBothJsonFormsAndTakesBuiltInsForMissingLists)
{
    auto builtin = MediaExtensionMap::defaults();
    auto read = [](const char* text) { return MediaExtensionMap::from_json_text(text); };

    auto only_video = read(R"({"video":["MXF"],"other":1})");
    ASSERT_OK(only_video);
    EXPECT_EQ(only_video->video, Lists{"MXF"});   // read as given; normalising is a later step
    EXPECT_EQ(only_video->photo, builtin.photo);
    EXPECT_EQ(only_video->audio, builtin.audio);

    // The array form goes by position. The empty second list stays empty, and just the third,
    // which is absent, takes the built-in entries.
    auto two_lists = read(R"([["mov"],[]])");
    ASSERT_OK(two_lists);
    EXPECT_EQ(*two_lists, map_of({"mov"}, {}, builtin.audio));

    EXPECT_EQ(*read("{}"), builtin);
    EXPECT_EQ(*read("[]"), builtin);

    // A repeated key is an error instead of the last one winning, and null for a list is not the
    // same as leaving it out.
    const ReadCase refused[] = {
        {R"({"video":["mp4"],"video":["mov"]})", "duplicate field `video`"},
        {R"([[],[],[],[]])", "invalid length 4"},
        {R"("mp4")", "expected struct MediaExtensionMap"},
        {R"(null)", "expected struct MediaExtensionMap"},
        {R"({"photo":"jpg"})", "expected a sequence"},
        {R"({"audio":null})", "expected a sequence"},
        {R"({"audio":[1]})", "expected a string"},
    };
    for (const auto& c : refused) {
        auto r = read(c.json);
        ASSERT_TRUE(r.is_error()) << c.json;
        // The parser's reason is looked for in details(), and as a part of the text, so wording
        // around it may change.
        EXPECT_NE(r.error().details().find(c.error), std::string::npos) << r.error().details();
    }
}

TEST(MediaExtensionMap, EqualityAndWritingKeepTheOrder)
{
    auto a = map_of({"mp4", "mov"}, {"jpg"}, {"wav"});
    // The same entries in another order make a different map, so reordering a list counts as a
    // change.
    auto b = map_of({"mov", "mp4"}, {"jpg"}, {"wav"});
    EXPECT_NE(a, b);
    EXPECT_EQ(a, map_of({"mp4", "mov"}, {"jpg"}, {"wav"}));
    EXPECT_EQ(a.to_json().dump(), R"({"video":["mp4","mov"],"photo":["jpg"],"audio":["wav"]})");
    auto back = MediaExtensionMap::from_json_text(a.to_json().dump());
    ASSERT_OK(back);
    EXPECT_EQ(*back, a);
}

TEST(MediaClassifier, LooksUpNormalisedExtensionsVideoFirst)
{
    // compile() normalises by itself: " .MXF" and "Jpg" are found as mxf and jpg without a call to
    // normalized() first.
    auto classifier = map_of({" .MXF"}, {"Jpg"}, {"wav"}).compile();
    ASSERT_OK(classifier);
    EXPECT_EQ(classifier->classify("mxf"), MediaKind::Video);
    EXPECT_EQ(classifier->classify("jpg"), MediaKind::Photo);
    EXPECT_EQ(classifier->classify("wav"), MediaKind::Audio);
    EXPECT_EQ(classifier->classify("mp4"), std::nullopt);   // not in the user's lists
    EXPECT_EQ(classifier->classify("xml"), std::nullopt);

    // The two entries differ in case and clash only once lower-cased, so compile() has to pass on
    // the error from normalising.
    EXPECT_ERROR_TEXT(map_of({"mp4"}, {"MP4"}, {}).compile(), "媒体扩展名“mp4”同时属于视频和照片");
}

TEST(SidecarExtensions, AreExactlyTheFixedNine)
{
    for (auto ext : {"xml", "xmp", "srt", "lrf", "lrv", "thm", "cpi", "bdm", "mpl"})
        EXPECT_TRUE(is_sidecar_ext(ext)) << ext;
    // The lookup does not fold case, so callers must pass a lower-case extension without its dot,
    // as split_name returns it.
    for (auto ext : {"XML", "mp4", "xm", "xmls", ""})
        EXPECT_FALSE(is_sidecar_ext(ext)) << ext;
}

TEST(JunkNames, SystemFoldersAndFilesInAnyCase)
{
    for (auto name : {".Trashes", ".fseventsd", "$RECYCLE.BIN", ".Spotlight-V100", ".TemporaryItems",
                      "System Volume Information"})
        EXPECT_TRUE(is_junk_dir(name)) << name;
    // Names are compared whole, and a leading dot alone does not make a folder junk.
    for (auto name : {"DCIM", ".hidden", "Trashes", "System Volume Information2"})
        EXPECT_FALSE(is_junk_dir(name)) << name;

    // U+212A KELVIN SIGN lower-cases to an ASCII k.
    for (auto name : {"._C0001.MP4", "._", ".DS_Store", "Thumbs.db", "THUMBS.DB", "desktop.ini", "DESKTOP.INI",
                      "des\xE2\x84\xAAtop.ini", ".apdisk"})
        EXPECT_TRUE(is_junk_file(name)) << name;
    // A dot file is kept unless its name is on the list or starts with "._", so a hidden video can
    // still be imported.
    for (auto name : {".hidden.mp4", "_.x", ".", "Thumbs.db.bak", "\xEF\xBC\x8E_x", "IMG_0001.JPG"})
        EXPECT_FALSE(is_junk_file(name)) << name;
}

}  // namespace
