#include "core/encoding/piecewise_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvarin;

namespace {

// A value of many members, as long as a writer's piece many times over.
void write_sample(core::JsonSink& out)
{
    out.begin_object();
    for (int i = 0; i < 200; ++i)
        out.text_member("name-" + std::to_string(i), "value \"" + std::to_string(i) + "\"");
    out.end_object();
}

std::string whole_sample()
{
    std::string text;
    core::CompactJsonWriter writer(text);
    write_sample(writer);
    return text;
}

// The pieces make the text a writer makes whole, of the length counted before; a connection that
// goes away refuses a piece, and nothing more is handed on after it.
TEST(PiecewiseCompactJson, HandsOnTheWholeTextInPiecesAndStopsAtTheFirstRefusal)
{
    const auto whole = whole_sample();
    EXPECT_EQ(core::compact_json_length(write_sample), whole.size());
    for (const std::size_t refused_at : {0, 1, 3, 1000}) {
        SCOPED_TRACE(refused_at);
        std::vector<std::string> pieces;
        core::PiecewiseCompactJson out(256, [&](std::string_view piece) {
            pieces.emplace_back(piece);
            return pieces.size() <= refused_at;
        });
        write_sample(out);
        const bool finished = out.finish();
        std::string joined;
        for (const auto& piece : pieces)
            joined += piece;
        if (refused_at < 1000) {
            EXPECT_FALSE(finished);
            EXPECT_EQ(pieces.size(), refused_at + 1);
            EXPECT_TRUE(whole.starts_with(joined));
        } else {
            EXPECT_TRUE(finished);
            EXPECT_EQ(joined, whole);
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                EXPECT_GE(pieces[i].size(), 256u) << "only the last piece is shorter";
        }
    }
}

}  // namespace
