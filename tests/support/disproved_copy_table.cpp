#include "support/disproved_copy_table.hpp"

#include "support/disproved_copy_files.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {

// The copies of `own_name`'s source beside it under a conflict name ("<stem>_conflict-<n>…").
std::vector<fs::path> beside(const fs::path& own_name, const std::string& source_bytes)
{
    std::vector<fs::path> found;
    const auto prefix = own_name.stem().string() + "_conflict-";
    for (const auto& entry : fs::directory_iterator(own_name.parent_path()))
        if (entry.path().filename().string().starts_with(prefix) && read_file(entry.path()) == source_bytes)
            found.push_back(entry.path());
    return found;
}

void expect_named_everywhere(const RoadEnd& end, const std::string& name, std::string_view as)
{
    for (const auto& [where, text] : end.texts)
        EXPECT_NE(text.find(name), std::string::npos) << where << " does not name the " << as << " " << name << ":\n"
                                                      << text;
}

}  // namespace

std::string_view mismatch_at_name(MismatchAt at)
{
    switch (at) {
    case MismatchAt::Work: return "work";
    case MismatchAt::Backup: return "backup";
    case MismatchAt::Both: return "both";
    case MismatchAt::Source: return "source";
    }
    return "";
}

std::string_view then_what_name(ThenWhat then)
{
    switch (then) {
    case ThenWhat::Nothing: return "nothingMore";
    case ThenWhat::ChangedAgain: return "changedAgain";
    case ThenWhat::KilledAndResumed: return "killedAndResumed";
    case ThenWhat::FolderRefusesChanges: return "folderRefusesChanges";
    }
    return "";
}

bool ends_done(MismatchAt at, ThenWhat then)
{
    return at != MismatchAt::Source && (then == ThenWhat::Nothing || then == ThenWhat::KilledAndResumed);
}

std::unique_ptr<RefusingFolder> before_next_run(ThenWhat then, const fs::path& own_name, std::string& kept)
{
    if (then == ThenWhat::ChangedAgain)
        kept = change_one_byte(own_name, '%');
    if (then == ThenWhat::FolderRefusesChanges)
        return std::make_unique<RefusingFolder>(own_name.parent_path());
    return nullptr;
}

fs::path set_aside_name(const fs::path& own_name)
{
    auto name = own_name;
    name.replace_filename(own_name.stem().string() + "_verify-failed-1" + own_name.extension().string());
    return name;
}

void expect_set_aside(const RoadEnd& end, const std::vector<ProvenPlace>& places)
{
    EXPECT_TRUE(end.state == "done" || end.state == "verified") << end.state;
    for (const auto& place : places) {
        SCOPED_TRACE(place.own_name.string());
        EXPECT_TRUE(read_file(place.own_name) == place.source_bytes) << "the own name does not hold the source's bytes";
        const auto aside = set_aside_name(place.own_name);
        ASSERT_TRUE(fs::exists(aside)) << "nothing was set aside as " << aside;
        EXPECT_TRUE(read_file(aside) == place.kept_bytes) << "the set-aside copy is not the one proven wrong";
        EXPECT_TRUE(beside(place.own_name, place.source_bytes).empty()) << "the source was copied beside the own name";
        expect_named_everywhere(end, aside.filename().string(), "file set aside");
    }
}

void expect_kept(const RoadEnd& end, const std::vector<ProvenPlace>& places)
{
    EXPECT_EQ(end.state, "failed");
    EXPECT_FALSE(end.verified) << "a verdict said verified";
    EXPECT_FALSE(end.released) << "the card was ejected or the archive committed";
    for (const auto& place : places) {
        SCOPED_TRACE(place.own_name.string());
        EXPECT_TRUE(read_file(place.own_name) == place.kept_bytes) << "the file under the own name did not stay";
        EXPECT_FALSE(fs::exists(set_aside_name(place.own_name))) << "a file not proven the wrong copy was set aside";
        expect_named_everywhere(end, place.own_name.filename().string(), "file kept under its name");
        for (const auto& copy : beside(place.own_name, place.source_bytes))
            expect_named_everywhere(end, copy.filename().string(), "source's copy beside it");
    }
}

}  // namespace kelvarin::testing
