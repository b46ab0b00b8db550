/*
 * Holds the case names, the damage done between runs, and the checks for each end a case may have.
 * ends_done tells which end to expect, before_next_run applies the cases that touch the file or
 * its folder, and one of the four public expect functions then judges the end. They read the disk
 * as it stands when called and compare it with the bytes in each ProvenPlace, so they belong after
 * the road's run and before anything else changes the files.
 */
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
    // The prefix fits any number and extension, so both "A005_conflict-1.MOV" and
    // "A005_conflict-2.MOV" are candidates for "A005.MOV". Comparing the bytes then leaves out
    // conflict files with other content.
    std::vector<fs::path> found;
    const auto prefix = own_name.stem().string() + "_conflict-";
    for (const auto& entry : fs::directory_iterator(own_name.parent_path()))
        if (entry.path().filename().string().starts_with(prefix) && read_file(entry.path()) == source_bytes)
            found.push_back(entry.path());
    return found;
}

void expect_named_everywhere(const RoadEnd& end, const std::string& name, std::string_view as)
{
    // Each text is checked on its own, so a name missing from one report fails even if another has
    // it. With no texts nothing is checked, so the road has to fill them in.
    for (const auto& [where, text] : end.texts)
        EXPECT_NE(text.find(name), std::string::npos) << where << " does not name the " << as << " " << name << ":\n"
                                                      << text;
}

// The run ended `state`, and no verdict said verified, no card was ejected, no archive committed.
void expect_ended_unreleased(const RoadEnd& end, std::string_view state)
{
    EXPECT_EQ(end.state, state);
    EXPECT_FALSE(end.verified) << "a verdict said verified";
    EXPECT_FALSE(end.released) << "the card was ejected or the archive committed";
}

// The copy proven wrong at `place` stands set aside under its tagged name, holding what it held, and
// every text names it.
void expect_stands_set_aside(const RoadEnd& end, const ProvenPlace& place)
{
    const auto aside = set_aside_name(place.own_name);
    // ASSERT leaves only this helper, so the caller still goes on to its next place.
    ASSERT_TRUE(fs::exists(aside)) << "nothing was set aside as " << aside;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files' bytes, as EXPECT_EQ
    // would.
    EXPECT_TRUE(read_file(aside) == place.kept_bytes) << "the set-aside copy is not the one proven wrong";
    expect_named_everywhere(end, aside.filename().string(), "file set aside");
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
    // Reached only by a value outside the enumerators. Having no default case lets a compiler warn
    // when a new enumerator is not named here.
    return "";
}

std::string_view then_what_name(ThenWhat then)
{
    switch (then) {
    case ThenWhat::Nothing: return "nothingMore";
    case ThenWhat::ChangedAgain: return "changedAgain";
    case ThenWhat::KilledAndResumed: return "killedAndResumed";
    case ThenWhat::KilledAfterSetAside: return "killedAfterSetAside";
    case ThenWhat::FolderRefusesChanges: return "folderRefusesChanges";
    case ThenWhat::CancelledAfterSetAside: return "cancelledAfterSetAside";
    }
    return "";
}

bool ends_done(MismatchAt at, ThenWhat then)
{
    // Both killed cases count as done because the run is resumed afterwards. So Backup with
    // KilledAndResumed can end done, while Source cannot, whatever follows.
    return at != MismatchAt::Source &&
           (then == ThenWhat::Nothing || then == ThenWhat::KilledAndResumed || then == ThenWhat::KilledAfterSetAside);
}

std::unique_ptr<RefusingFolder> before_next_run(ThenWhat then, const fs::path& own_name, std::string& kept)
{
    // `kept` has to follow the file, since expect_kept compares the own name with these bytes. In
    // the other cases the caller's value stays untouched.
    if (then == ThenWhat::ChangedAgain)
        kept = change_one_byte(own_name, '%');
    if (then == ThenWhat::FolderRefusesChanges)
        return std::make_unique<RefusingFolder>(own_name.parent_path());
    return nullptr;
}

std::span<const ProofRowDamage> proof_row_damages()
{
    // Each `set` is an assignment list for an UPDATE, so a column on its right side still has the
    // row's old value: '../../' || rel_path puts the steps before the real path. A cast to BLOB
    // changes the value's type, and the byte FF cannot occur in UTF-8. Static storage keeps the
    // returned span valid after the call.
    static constexpr ProofRowDamage kDamages[] = {
        {"emptyPath", "rel_path = ''", true},
        {"rootAsPath", "rel_path = '/'", true},
        {"pathOutOfTheRoot", "rel_path = '../../' || rel_path", true},
        {"pathNotUtf8", "rel_path = CAST(X'4130303131FF2E4D4F56' AS TEXT)", true},
        {"pathAsBlob", "rel_path = CAST(rel_path AS BLOB)", true},
        {"setAsideAsRoot", "set_aside_as = '/', set_aside_made = 1"},
        {"setAsideOutOfTheRoot", "set_aside_as = '..', set_aside_made = 1"},
        {"digestUnread", "found_digest = '/'"},
        {"digestAsBlob", "found_digest = CAST(found_digest AS BLOB)"},
        {"digestAsNumber", "source_digest = 17"},
        {"findingUnread", "finding = 'guessed'"},
        {"rootAsBlob", "root = CAST(root AS BLOB)"},
        {"projectAsBlob", "project_id = CAST(project_id AS BLOB)"},
        {"projectAsPath", "project_id = '..'"},
        {"sourceOfNoKind", "source_kind = ''"},
        {"sourceAsRoot", "source_id = '/'"},
        {"sourceNotUtf8", "source_id = CAST(X'41FF42' AS TEXT)"},
        {"diskAsRoot", "root_volume = '/'"},
        {"diskAsBlob", "root_volume = CAST(root_volume AS BLOB)"},
        {"pathOnDiskOtherThanRecorded", "root_on_volume = ''"},
    };
    return kDamages;
}

fs::path set_aside_name(const fs::path& own_name)
{
    // "A005.MOV" gives "A005_verify-failed-1.MOV", and a name without an extension just gains the
    // tag. Only the last extension counts as one: "a.tar.gz" gives "a.tar_verify-failed-1.gz". The
    // number is fixed at 1, so the checks expect the first free tag to have been taken.
    auto name = own_name;
    name.replace_filename(own_name.stem().string() + "_verify-failed-1" + own_name.extension().string());
    return name;
}

void expect_set_aside(const RoadEnd& end, const std::vector<ProvenPlace>& places)
{
    // Either word is accepted as the good end. Unlike the other three checks, this one does not
    // look at `verified` or `released`.
    EXPECT_TRUE(end.state == "done" || end.state == "verified") << end.state;
    for (const auto& place : places) {
        SCOPED_TRACE(place.own_name.string());
        EXPECT_TRUE(read_file(place.own_name) == place.source_bytes) << "the own name does not hold the source's bytes";
        EXPECT_TRUE(beside(place.own_name, place.source_bytes).empty()) << "the source was copied beside the own name";
        expect_stands_set_aside(end, place);
    }
}

void expect_kept(const RoadEnd& end, const std::vector<ProvenPlace>& places)
{
    expect_ended_unreleased(end, "failed");
    for (const auto& place : places) {
        SCOPED_TRACE(place.own_name.string());
        EXPECT_TRUE(read_file(place.own_name) == place.kept_bytes) << "the file under the own name did not stay";
        EXPECT_FALSE(fs::exists(set_aside_name(place.own_name))) << "a file not proven the wrong copy was set aside";
        expect_named_everywhere(end, place.own_name.filename().string(), "file kept under its name");
        // Finding no copy of the source is accepted; a copy that is found must be named in every
        // text.
        for (const auto& copy : beside(place.own_name, place.source_bytes))
            expect_named_everywhere(end, copy.filename().string(), "source's copy beside it");
    }
}

void expect_cancelled_after_set_aside(const RoadEnd& end, const std::vector<ProvenPlace>& places)
{
    expect_ended_unreleased(end, "cancelled");
    for (const auto& place : places) {
        SCOPED_TRACE(place.own_name.string());
        // A cancel may land before or after the source is copied again, so an absent file is as
        // good as a correct one. Testing for existence first keeps read_file away from a missing
        // file.
        EXPECT_TRUE(!fs::exists(place.own_name) || read_file(place.own_name) == place.source_bytes)
            << "the own name holds other bytes than the source's";
        expect_stands_set_aside(end, place);
    }
}

void expect_interrupted_after_set_aside(const RoadEnd& end, const std::vector<ProvenPlace>& places)
{
    expect_ended_unreleased(end, "interrupted");
    for (const auto& place : places) {
        SCOPED_TRACE(place.own_name.string());
        // Stricter than after a cancel: the kill comes right after the set-aside, before any new
        // copy can stand here.
        EXPECT_FALSE(fs::exists(place.own_name)) << "something stands under the own name before the run copied";
        expect_stands_set_aside(end, place);
    }
    // Both phrases are parts of the Chinese wording shown to the user, so a change to that wording
    // has to be made here too. The first stops before its noun, which leaves the noun free to
    // vary.
    for (const auto& [where, text] : end.texts) {
        EXPECT_NE(text.find("原名下还没有校验过的"), std::string::npos)
            << where << " does not say the own name holds no verified copy yet:\n" << text;
        EXPECT_NE(text.find("下次拷到这里时会重新拷入并校验"), std::string::npos) << where << " gives no way on:\n" << text;
    }
}

}  // namespace kelvarin::testing
