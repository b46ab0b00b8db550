/*
 * Checks both directions of the media kind list: JSON text to enum values, and enum values to
 * lower-case names. Refusals must match in code and in full message, which here carries no line or
 * column.
 */
#include "models/media_kind.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::models;

namespace {

struct KindListCase {
    const char* json;
    std::vector<MediaKind> kinds;
    const char* error;   // "" = accepted; otherwise the reader's text
};

TEST(MediaKindList, ReadsTheThreeSpellingsAndNothingElse)
{
    // Order and repeats are kept, so two audio entries stay two. A kind may also be an object with
    // one key and a null value; any other value, or a second key, is refused. One bad entry
    // refuses the whole list, even after a good one.
    const KindListCase cases[] = {
        {R"(["video","photo"])", {MediaKind::Video, MediaKind::Photo}, ""},
        {R"([])", {}, ""},
        {R"(["audio","audio"])", {MediaKind::Audio, MediaKind::Audio}, ""},
        {R"([{"photo":null}])", {MediaKind::Photo}, ""},
        {R"(["Video"])", {}, "unknown variant `Video`, expected one of `video`, `photo`, `audio`"},
        {R"(["video","raw"])", {}, "unknown variant `raw`, expected one of `video`, `photo`, `audio`"},
        {R"([{"photo":1}])", {}, "invalid type: integer `1`, expected unit variant"},
        {R"([{"photo":null,"video":null}])", {}, "invalid type: map, expected enum MediaKind"},
        {R"([3])", {}, "invalid type: integer `3`, expected enum MediaKind"},
        {R"(null)", {}, "invalid type: null, expected a sequence"},
        {R"("video")", {}, "invalid type: string \"video\", expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = read_media_kind_list_text(c.json);
        // An empty error string starts with its terminator, which marks the row as accepted.
        if (*c.error == '\0') {
            ASSERT_OK(r);
            EXPECT_EQ(*r, c.kinds) << c.json;
        } else {
            ASSERT_TRUE(r.is_error()) << c.json;
            EXPECT_EQ(r.error().code(), "json");
            EXPECT_EQ(r.error().details(), c.error) << c.json;
        }
    }
}

TEST(MediaKindList, WritesLowerCaseTextsInOrder)
{
    // This order is neither alphabetical nor the one used in the refusal messages, so a writer
    // that sorts would fail.
    auto json = media_kind_list_to_json({MediaKind::Audio, MediaKind::Video, MediaKind::Photo});
    EXPECT_EQ(json.dump(), R"(["audio","video","photo"])");
}

}  // namespace
