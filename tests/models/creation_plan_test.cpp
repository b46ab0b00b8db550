/*
 * Checks that a pending creation plan, a preset plus a language, reads the same from an object and
 * from a two-element array, and that incomplete or repeated input is refused. Inputs are cut out
 * of the writer's own output, so the string arithmetic depends on preset coming first and lang
 * last.
 */
#include "models/creation_plan.hpp"

#include "store/presets/builtin_presets.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::models;

namespace {

TEST(PendingCreationPlan, ReadsItsObjectAndArrayFormsAlike)
{
    PendingCreationPlan plan{store::builtin_presets().front(), "en"};
    const auto text = to_compact_json(plan);
    EXPECT_TRUE(text.starts_with("{\"preset\":{\"id\":\"builtin-video\""));
    EXPECT_TRUE(text.ends_with(",\"lang\":\"en\"}"));
    auto object = read_pending_creation_plan(text);
    ASSERT_OK(object);
    EXPECT_EQ(*object, plan);

    // Cuts out the bare preset: the opening brace, key and colon take 10 characters, and the tail
    // from the comma to the closing brace takes 13.
    const auto preset = text.substr(10, text.size() - 10 - std::string(",\"lang\":\"en\"}").size());
    auto array = read_pending_creation_plan("[" + preset + ",\"en\"]");
    ASSERT_OK(array);
    EXPECT_EQ(*array, plan);
    auto extra = read_pending_creation_plan("{\"note\":1," + text.substr(1));
    ASSERT_OK(extra);
    EXPECT_EQ(*extra, plan);
}

TEST(PendingCreationPlan, RefusesPlansMissingOrRepeatingAKey)
{
    // Holds the whole plan text, not just the preset.
    const auto preset = to_compact_json(PendingCreationPlan{store::builtin_presets().front(), "en"});
    const auto preset_only = preset.substr(0, preset.find(",\"lang\"")) + "}";
    // In order: no lang, no preset, lang given twice, an array that is too short, and a plain
    // string.
    for (const auto& text : {preset_only, std::string("{\"lang\":\"en\"}"),
                             preset.substr(0, preset.size() - 1) + ",\"lang\":\"ja\"}", std::string("[1]"),
                             std::string("\"plan\"")})
        EXPECT_TRUE(read_pending_creation_plan(text).is_error()) << text;
}

}  // namespace
