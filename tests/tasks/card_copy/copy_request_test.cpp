/*
 * Checks the way of a copy request from JSON to its stored text and back. The reader takes an
 * object or an array and checks types and number ranges, but lets unknown scopes and clashing
 * extension lists through; normalizing refuses those and stamps the current schema version. Fresh
 * and stored requests are normalized by different calls, because the word "media" has meant
 * different things in records of different versions.
 */
#include "tasks/card_copy/copy_request.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kelvarin::tasks {
namespace {

using testing::error_text;

// The closing brace is left off so that read_with can add fields first.
constexpr std::string_view kMinimal =
    R"({"projectId":"p","mountPoint":"/media/u/CARD","cameraSlot":"A","verify":"quick","lang":"zh-CN")";

// extra must be empty or start with a comma. Parse errors and reader errors come back alike, so a
// case need not say which step refused the input.
Result<CopyRequest> read_with(std::string_view extra)
{
    std::string text(kMinimal);
    text += extra;
    text += "}";
    auto json = core::parse_json_strict(text);
    if (json.is_error())
        return json.error();
    return read_copy_request(*json);
}

TEST(CopyRequestReader, MissingKeysTakeTheirDefaults)
{
    auto request = read_with("");
    ASSERT_OK(request);
    EXPECT_FALSE(request->schema_version);
    EXPECT_TRUE(request->dates.empty());
    // This checks that no value is set, which is not the same as false: given dates still filter
    // the clips when the field is unset, but not when it is false.
    EXPECT_FALSE(request->filter_dates);
    EXPECT_FALSE(request->include_undated);
    EXPECT_EQ(request->shoot_day_boundary_minutes, 240);
    EXPECT_EQ(request->media_extensions, core::MediaExtensionMap::defaults());
    EXPECT_EQ(request->media_scope, "all");
    EXPECT_FALSE(request->backup_dir);
    EXPECT_FALSE(request->auto_eject);
    EXPECT_TRUE(request->notify_done && request->notify_success && request->notify_failure);
}

struct ReadCase {
    std::string_view extra;
    std::string_view error;   // "" = accepted
};
// null stands for "unset" only where a field may be unset; the plain booleans refuse it. Numbers
// must fit 16 unsigned bits, so 65535 minutes pass here although a day has 1440, and 65536 is too
// large for a version. Unknown keys are ignored, but lang is already in kMinimal and may not come
// twice.
constexpr ReadCase kReadCases[] = {
    {R"(,"backupDir":null,"filterDates":null,"schemaVersion":null)", ""},
    {R"(,"includeUndated":null)", "invalid type"},
    {R"(,"autoEject":null)", "invalid type"},
    {R"(,"shootDayBoundaryMinutes":1440)", ""},
    {R"(,"shootDayBoundaryMinutes":65535)", ""},
    {R"(,"shootDayBoundaryMinutes":0)", ""},
    {R"(,"shootDayBoundaryMinutes":-1)", "shootDayBoundaryMinutes"},
    {R"(,"shootDayBoundaryMinutes":70000)", "shootDayBoundaryMinutes"},
    {R"(,"schemaVersion":65536)", "schemaVersion"},
    {R"(,"somethingElse":[1,2])", ""},
    {R"(,"dates":"2024-01-01")", "dates"},
    {R"(,"lang":"en")", "duplicate"},
};

TEST(CopyRequestReader, FieldRules)
{
    for (const auto& c : kReadCases) {
        auto request = read_with(c.extra);
        if (c.error.empty())
            EXPECT_OK(request);
        else
            EXPECT_NE(error_text(request).find(c.error), std::string::npos) << c.extra << ": " << error_text(request);
    }
}

TEST(CopyRequestReader, RequiredKeysAreRequired)
{
    for (std::string_view key : {"projectId", "mountPoint", "cameraSlot", "verify", "lang"}) {
        // Parsed afresh for each key, so that exactly one is missing and the message must name it.
        auto json = core::parse_json_strict(std::string(kMinimal) + "}").value();
        json.erase(std::string(key));
        EXPECT_EQ(error_text(read_copy_request(json)), "数据解析失败:missing field `" + std::string(key) + "`");
    }
}

TEST(CopyRequestReader, ArrayFormHoldsTheValuesInFieldOrder)
{
    // Seventeen values, one for each field. Arrays of 3 or 18 values are refused below, so this
    // form has no defaults for missing entries.
    auto full = core::parse_json_strict(R"([2,"p","/m","A",["2024-01-02"],true,true,60,{"video":["mov"]},"photo",
        "/backup","full",true,false,true,false,"en"])")
                    .value();
    auto request = read_copy_request(full);
    ASSERT_OK(request);
    EXPECT_EQ(request->shoot_day_boundary_minutes, 60);
    EXPECT_EQ(request->backup_dir, "/backup");
    EXPECT_FALSE(request->notify_done);
    EXPECT_EQ(request->lang, "en");

    EXPECT_NE(error_text(read_copy_request(core::parse_json_strict(R"([2,"p","/m"])").value())).find("invalid length 3"),
              std::string::npos);
    full.push_back(1);
    EXPECT_NE(error_text(read_copy_request(full)).find("invalid length 18"), std::string::npos);
}

TEST(NormalizeCopyRequest, ScopeSpellings)
{
    struct Case {
        std::string_view scope;
        std::string_view normalized;   // "" = refused
    };
    // "video" is another spelling of "media". "legacyMedia" is refused here but accepted from a
    // stored version 2 record; case and spaces count.
    constexpr Case cases[] = {{"all", "all"},     {"video", "media"},         {"media", "media"},
                              {"photo", "photo"}, {"photoVideo", "photoVideo"}, {"legacyMedia", ""},
                              {"Media", ""},      {" all", ""}};
    for (const auto& c : cases) {
        auto request = read_with(R"(,"mediaScope":")" + std::string(c.scope) + "\"").value();
        auto normalized = normalize_copy_request(request);
        if (c.normalized.empty())
            EXPECT_EQ(error_text(normalized), "文件范围设置无效") << c.scope;
        else
            EXPECT_EQ(normalized.is_error() ? "" : normalized->media_scope, c.normalized) << c.scope;
    }
}

TEST(NormalizeStoredCopyRequest, TheStoredVersionDecidesWhatTheScopeMeant)
{
    struct Case {
        std::string_view version;   // the stored "schemaVersion" value, "" when absent
        std::string_view scope;
        std::string_view normalized;   // "" = refused with the upgrade text
    };
    // Without a version, or with 0 or null, "media" becomes "legacyMedia"; from version 1 on it
    // stays "media". Version 3 is refused even with the valid scope "all".
    constexpr Case cases[] = {
        {"", "media", "legacyMedia"}, {"0", "media", "legacyMedia"}, {"", "video", "media"},
        {"", "all", "all"},           {"1", "media", "media"},       {"1", "video", "media"},
        {"2", "media", "media"},      {"2", "legacyMedia", "legacyMedia"}, {"null", "media", "legacyMedia"},
        {"3", "media", ""},           {"3", "all", ""},
    };
    for (const auto& c : cases) {
        std::string extra = R"(,"mediaScope":")" + std::string(c.scope) + "\"";
        // Added without quotes, so "null" arrives as JSON null and not as a string.
        if (!c.version.empty())
            extra += R"(,"schemaVersion":)" + std::string(c.version);
        auto normalized = normalize_stored_copy_request(read_with(extra).value());
        const auto what = std::string(c.version) + "/" + std::string(c.scope);
        if (c.normalized.empty()) {
            EXPECT_EQ(error_text(normalized), "这条中断记录由更新版本创建，请升级凯林后再恢复") << what;
            continue;
        }
        ASSERT_FALSE(normalized.is_error()) << what << ": " << error_text(normalized);
        EXPECT_EQ(normalized->media_scope, c.normalized) << what;
        // The stamp must go with the rewritten scope: an old "media" becomes "legacyMedia" at
        // version 2, which the table shows is left alone when normalized again.
        EXPECT_EQ(normalized->schema_version, kCopyRequestSchemaVersion) << what;
    }
    EXPECT_EQ(error_text(normalize_stored_copy_request(read_with(R"(,"mediaScope":"films")").value())), "文件范围设置无效");
}

TEST(NormalizeCopyRequest, StampsTheVersionAndStoresInFieldOrder)
{
    // A fresh request's own version is overwritten, 7 becoming 2, where a stored one that new
    // would be refused. ".MOV" loses its dot and its capitals.
    auto request = normalize_copy_request(read_with(R"(,"schemaVersion":7,"mediaExtensions":{"video":[".MOV"]})").value());
    ASSERT_OK(request);
    const auto text = copy_request_stored_text(*request);
    // rfind from position 0 can match only at the start, so this tests a prefix. An unset
    // filterDates is left out of the text, while an unset backupDir is written as null.
    EXPECT_EQ(text.rfind(R"({"schemaVersion":2,"projectId":"p","mountPoint":"/media/u/CARD","cameraSlot":"A",)"
                         R"("dates":[],"includeUndated":false,"shootDayBoundaryMinutes":240,"mediaExtensions":{"video":["mov"],)",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(R"("mediaScope":"all","backupDir":null,"verify":"quick","autoEject":false,)"), std::string::npos);
    auto back = read_copy_request_text(text);
    ASSERT_OK(back);
    EXPECT_EQ(copy_request_stored_text(*back), text);

    // The version must stay unset on reading, since normalizing a stored request tells old records
    // by it.
    auto old = read_copy_request_text(R"({"projectId":"p","mountPoint":"/m","cameraSlot":"A","verify":"none","lang":"ja"})");
    ASSERT_OK(old);
    EXPECT_FALSE(old->schema_version);
    EXPECT_EQ(error_text(read_copy_request_text(std::string(kMinimal) + "} x")).empty(), false);
}

TEST(NormalizeCopyRequest, ExtensionListErrorsPassUnchanged)
{
    // "mov" stands in two lists, which the reader accepts and normalizing refuses. The expected
    // message is taken from the extension map itself, so its wording is not repeated here.
    auto request = read_with(R"(,"mediaExtensions":{"video":["mov"],"photo":["mov"]})").value();
    auto expected = request.media_extensions.normalized();
    ASSERT_TRUE(expected.is_error());
    EXPECT_EQ(error_text(normalize_copy_request(request)), expected.error().message());
}

}  // namespace
}  // namespace kelvarin::tasks
