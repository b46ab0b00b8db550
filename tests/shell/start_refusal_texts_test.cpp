// What a refused launch tells the user of the program that holds the data: every case in every
// language, with what it names filled in.

#include "start_refusal_texts.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;

namespace {

// The four kinds of holder are each asked for in four languages, sixteen texts in all. The first
// three checks hold for every one of them, while the advice itself is compared only in English.
TEST(StartRefusalTexts, EveryUnansweredHolderIsToldInEveryLanguageWithWhatTheLaunchKnows)
{
    using Unanswered = shell::SingleInstance::Unanswered;
    struct Case {
        const char* name;
        Unanswered holder;
        const char* english_way_on;
    };
    // The first value of a holder is its pid, and 0 stands for a holder whose process is not
    // known.
    const Case cases[] = {
        {"stopped", {4242, true, std::nullopt, std::chrono::seconds(30)}, "kill -CONT 4242"},
        {"busy", {4242, false, "it is quitting", std::chrono::seconds(30)}, "goes on by itself once that disk"},
        {"silent", {4242, false, std::nullopt, std::chrono::seconds(30)}, "Look at its window or its terminal"},
        {"silent, holder unknown", {0, false, std::nullopt, std::chrono::seconds(30)}, "Another Kelvarin"},
    };
    for (const auto& c : cases) {
        for (std::string_view language : {"zh-CN", "zh-TW", "en", "ja"}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(language));
            const auto told = unanswered_holder_text(c.holder, language);
            // A brace still in the text would be a placeholder that nothing filled in.
            EXPECT_EQ(told.text.find('{'), std::string::npos) << told.text;
            // Both sides are booleans: 4242 must appear in the first three cases and must be
            // absent when the pid is 0.
            EXPECT_EQ(told.text.find("4242") != std::string::npos, c.holder.pid > 0) << told.text;
            EXPECT_EQ(told.text.find("end it"), std::string::npos) << told.text;
            if (language == "en") {
                EXPECT_NE(told.text.find(c.english_way_on), std::string::npos) << told.text;
                EXPECT_EQ((told.title + told.text).find("凯林"), std::string::npos) << told.text;
            }
        }
    }
}

TEST(StartRefusalTexts, TheRunningProgramSaysWhatItWaitsForInTheUsersLanguage)
{
    // Two names show the separator each language uses: a comma and a space in English, "、" in
    // Japanese.
    const std::vector<std::string> stuck = {"“RAID”", "//nas/media"};
    EXPECT_EQ(busy_reason_text(true, stuck, "en"), "it is quitting; it waits for “RAID”, //nas/media, which stopped answering");
    // With no names to wait for, the reason ends after its first clause.
    EXPECT_EQ(busy_reason_text(false, {}, "zh-CN"), "它的主线程没有响应");
    EXPECT_EQ(busy_reason_text(true, stuck, "ja"), "終了処理中です。応答しなくなった “RAID”、//nas/media を待っています");
    EXPECT_EQ(busy_holder_notice(4242, "it is quitting", std::chrono::seconds(30), "en"),
              "Kelvarin (process 4242) is running but cannot answer this launch now: it is quitting. This launch waits up "
              "to 30 seconds for it to answer or end.");
}

}  // namespace
