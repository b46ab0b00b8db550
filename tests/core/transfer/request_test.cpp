/*
 * Feeds JSON to read_transfer_request in its two shapes, an object with named fields and an array
 * of up to seven places. One table runs accepted and refused inputs through the same loop,
 * comparing error texts word for word. Two more requests are then read to check the values
 * themselves.
 */
#include "core/transfer/request.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvarin;
using namespace kelvarin::core::transfer;
using kelvarin::core::Json;

TEST(TransferRequestJson, ReadsTheObjectAndTheArrayShape)
{
    struct Case { const char* json; const char* error; };   // "?" = refused, wording of the category reader
    // A short array's error gives the first place that must be filled: `[]` gives 2, since places
    // 0 and 1 may be absent, and three elements give 3, since place 3 must be there, if only as
    // null. An object needs only `verify`.
    const Case cases[] = {
        {R"({"verify":"quick"})", ""},
        {R"({"sources":["/a"],"destinations":["/b"]})", "missing field `verify`"},
        {R"({"verify":"quick","projectId":null,"extra":1})", ""},
        {R"([["/a"],["/b"],"quick",null])", ""},
        {R"([["/a"],["/b"],"quick"])", "invalid length 3, expected struct TransferRequest with 7 elements"},
        {R"([])", "invalid length 2, expected struct TransferRequest with 7 elements"},
        {R"([[],[],"quick",null,false,{},{},1])", "invalid length 8, expected fewer elements in array"},
        {R"("quick")", "invalid type: string \"quick\", expected struct TransferRequest"},
        {R"({"verify":"quick","assignments":{"/a":"music"}})", ""},
        {R"({"verify":"quick","assignments":{"/a":"Music"}})", "?"},
        {R"({"verify":"quick","splitFolders":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"verify":"quick","sources":"/a"})", "invalid type: string \"/a\", expected a sequence"},
    };
    for (const auto& c : cases) {
        auto read = read_transfer_request(Json::parse(c.json));
        // A successful read compares as an empty text, so "" in the table means the input must be
        // accepted.
        if (std::string_view(c.error) == "?")
            EXPECT_TRUE(read.is_error()) << c.json;
        else
            EXPECT_EQ(read.is_error() ? read.error().details() : std::string(), c.error) << c.json;
    }
    auto only_verify = read_transfer_request(Json::parse(R"({"verify":"none"})"));
    ASSERT_OK(only_verify);
    EXPECT_TRUE(only_verify->sources.empty());
    EXPECT_FALSE(only_verify->project_id);
    EXPECT_FALSE(only_verify->split_folders);
    EXPECT_TRUE(only_verify->assignments.empty());
    auto four = read_transfer_request(Json::parse(R"([["/a"],["/b"],"full",null])"));
    ASSERT_OK(four);
    EXPECT_EQ(four->destinations, std::vector<std::string>{"/b"});
}

}  // namespace
