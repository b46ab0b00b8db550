#include "core/nas/execution/set_aside_on_share.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/utf8_text.hpp"
#include "support/kept_share_proofs.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/refusing_folder.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace kelvarin::core::nas {
namespace {

namespace fs = std::filesystem;
using disproved::DisprovedCopy;
using Found = disproved::DisprovedMet::Found;

constexpr std::string_view kPlace = "clips/A001.MOV";
constexpr std::string_view kFirstAside = "clips/A001_verify-failed-1.MOV";
constexpr std::string_view kSecondAside = "clips/A001_verify-failed-2.MOV";
const std::string kSource = "the project's bytes of A001";
const std::string kReadBack = "the project's bytes of A00!";   // what the verification read back

std::uint64_t digest_of(std::string_view bytes) { return core::xxh64(bytes); }

std::map<std::string, std::string> files_under(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_symlink())
            files[entry.path().lexically_relative(root)] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[entry.path().lexically_relative(root)] = testing::read_file(entry.path());
    return files;
}

// An archive root on a local folder holding "clips/", and the proof of kPlace's copy as a run
// hands it over.
class SetAsideOnShare : public ::testing::Test {
protected:
    SetAsideOnShare()
    {
        fs::create_directories(share_ / "nas");
        auto made = NetworkArchive::create_new_recorded(
            platform::UniqueFd(::open((share_ / "nas").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
            testing::sample_network_plan().binding, [](const OpenedDirectoryIdentity&) { return Result<void>{}; });
        EXPECT_OK(made);
        archive_.emplace(made.release_value());
        fs::create_directories(root() / "clips");
        planned_.insert(unicode_lower(kPlace));
    }

    fs::path root() const { return share_ / "nas" / archive_root_name(testing::sample_network_plan().binding); }
    DisprovedCopy proof() const
    {
        return {0, std::string(kPlace), 0, disproved::Finding::ReadBack, digest_of(kSource), digest_of(kReadBack),
                std::nullopt, false, {}};
    }

    Result<disproved::DisprovedMet> meet(const DisprovedCopy& copy)
    {
        return meet_on_share(*archive_, copy, planned_, proofs_, PublishContext{Cancel(), [] { return Result<void>{}; }, nullptr, {}});
    }

    testing::TempDir share_;
    std::optional<NetworkArchive> archive_;
    std::unordered_set<std::string> planned_;
    testing::KeptShareProofs proofs_;
};

struct MeetingCase {
    const char* name;
    std::function<void(const fs::path& root, DisprovedCopy& proof, std::unordered_set<std::string>& planned)> arrange;
    Found found;
    std::string_view set_aside_as;                   // "" when none
    std::map<std::string, std::string> left;         // the folder "clips" afterwards
    std::vector<std::pair<std::string, bool>> notes;   // as the catalogue was told them: the name, made
    bool forgotten = false;
};

void PrintTo(const MeetingCase& c, std::ostream* out) { *out << c.name; }

class SetAsideOnShareCases : public SetAsideOnShare, public ::testing::WithParamInterface<MeetingCase> {};

const std::pair<std::string, bool> kAsideNoted{kFirstAside, false};
const std::pair<std::string, bool> kAsideMade{kFirstAside, true};

INSTANTIATE_TEST_SUITE_P(
    Places, SetAsideOnShareCases,
    ::testing::Values(
        // The run's own damaged write, still exactly what was read back: moved aside, noted before and after.
        MeetingCase{"TheCopyReadBack",
                    [](const fs::path& root, DisprovedCopy&, auto&) { testing::write_file(root / kPlace, kReadBack); },
                    Found::SetAside, kFirstAside, {{"A001_verify-failed-1.MOV", kReadBack}}, {kAsideNoted, kAsideMade}},
        // A name already taken, or one a planned file would take (whatever its case), is passed over.
        MeetingCase{"ASetAsideNameTaken",
                    [](const fs::path& root, DisprovedCopy&, auto&) {
                        testing::write_file(root / kPlace, kReadBack);
                        testing::write_file(root / kFirstAside, "the user's own");
                    },
                    Found::SetAside, kSecondAside,
                    {{"A001_verify-failed-1.MOV", "the user's own"}, {"A001_verify-failed-2.MOV", kReadBack}},
                    {{std::string(kSecondAside), false}, {std::string(kSecondAside), true}}},
        MeetingCase{"ASetAsideNameThePlanTakes",
                    [](const fs::path& root, DisprovedCopy&, auto& planned) {
                        testing::write_file(root / kPlace, kReadBack);
                        planned.insert(unicode_lower("clips/a001_VERIFY-failed-1.mov"));
                    },
                    Found::SetAside, kSecondAside, {{"A001_verify-failed-2.MOV", kReadBack}},
                    {{std::string(kSecondAside), false}, {std::string(kSecondAside), true}}},
        // Not provably the run's own write: it stays as it is.
        MeetingCase{"ChangedAgain",
                    [](const fs::path& root, DisprovedCopy&, auto&) { testing::write_file(root / kPlace, "other"); },
                    Found::ChangedAgain, "", {{"A001.MOV", "other"}}, {}},
        MeetingCase{"ALinkUnderTheName",
                    [](const fs::path& root, DisprovedCopy&, auto&) {
                        testing::write_file(root / "clips/elsewhere", kReadBack);
                        fs::create_symlink("elsewhere", root / kPlace);
                    },
                    Found::ChangedAgain, "", {{"A001.MOV", "-> elsewhere"}, {"elsewhere", kReadBack}}, {}},
        MeetingCase{"AFolderUnderTheName",
                    [](const fs::path& root, DisprovedCopy&, auto&) {
                        fs::create_directories(root / kPlace);
                        testing::write_file(root / kPlace / "inside", kReadBack);
                    },
                    Found::ChangedAgain, "", {{"A001.MOV/inside", kReadBack}}, {}},
        // Put right since, or gone: nothing to set aside; a copy gone names nothing any more.
        MeetingCase{"TheSourcesBytes",
                    [](const fs::path& root, DisprovedCopy&, auto&) { testing::write_file(root / kPlace, kSource); },
                    Found::HoldsSource, "", {{"A001.MOV", kSource}}, {}},
        MeetingCase{"Nothing", [](const fs::path&, DisprovedCopy&, auto&) {}, Found::Gone, "", {}, {}, true},
        MeetingCase{"NoFolder",
                    [](const fs::path& root, DisprovedCopy&, auto&) { fs::remove(root / "clips"); },
                    Found::Gone, "", {}, {}, true},
        // Set aside by an earlier run: named again, whatever stands under the name now (the file
        // written anew, perhaps cut short by a stop).
        MeetingCase{"SetAsideBefore",
                    [](const fs::path& root, DisprovedCopy& proof, auto&) {
                        testing::write_file(root / kFirstAside, kReadBack);
                        testing::write_file(root / kPlace, "the project's b");
                        proof.set_aside_as = std::string(kFirstAside);
                        proof.set_aside_made = true;
                    },
                    Found::SetAsideBefore, kFirstAside,
                    {{"A001.MOV", "the project's b"}, {"A001_verify-failed-1.MOV", kReadBack}}, {}},
        MeetingCase{"MovedByARunStoppedBeforeItNotedTheMove",
                    [](const fs::path& root, DisprovedCopy& proof, auto&) {
                        testing::write_file(root / kFirstAside, kReadBack);
                        proof.set_aside_as = std::string(kFirstAside);
                    },
                    Found::SetAsideBefore, kFirstAside, {{"A001_verify-failed-1.MOV", kReadBack}}, {kAsideMade}},
        MeetingCase{"SetAsideBeforeAndRemovedSince",
                    [](const fs::path&, DisprovedCopy& proof, auto&) {
                        proof.set_aside_as = std::string(kFirstAside);
                        proof.set_aside_made = true;
                    },
                    Found::Gone, "", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SetAsideOnShareCases, SetsAsideOnlyTheProvenCopyAndNeverReplacesAnything)
{
    const auto& c = GetParam();
    auto copy = proof();
    c.arrange(root(), copy, planned_);
    proofs_.hold(copy);
    auto met = meet(copy);
    ASSERT_OK(met);
    EXPECT_EQ(met->found, c.found);
    EXPECT_EQ(met->set_aside_as.value_or(""), c.set_aside_as);
    const auto left = fs::exists(root() / "clips") ? files_under(root() / "clips") : std::map<std::string, std::string>();
    EXPECT_EQ(left, c.left);
    std::vector<std::pair<std::string, bool>> told;
    for (const auto& [rel, note] : proofs_.notes) {
        EXPECT_EQ(rel, kPlace);
        told.emplace_back(note.as.value_or(""), note.made);
    }
    EXPECT_EQ(told, c.notes);
    EXPECT_EQ(proofs_.forgotten, c.forgotten ? std::vector<std::string>{std::string(kPlace)} : std::vector<std::string>{});
    ASSERT_EQ(proofs_.seen.size(), 1u) << "each meeting is told as it ends";
    EXPECT_EQ(proofs_.seen[0].found, c.found);
}

// A folder that takes no changes (a share made read-only, a folder locked on the server): the copy
// stays under its name, the failure says why and the name noted is taken back.
TEST_F(SetAsideOnShare, AFolderRefusingChangesKeepsTheCopyAndSaysWhy)
{
    testing::write_file(root() / kPlace, kReadBack);
    testing::RefusingFolder refusing(root() / "clips");
    if (!refusing.ready())
        GTEST_SKIP() << refusing.why_not();
    proofs_.hold(proof());
    auto met = meet(proof());
    ASSERT_OK(met);
    EXPECT_EQ(met->found, Found::NotMoved);
    EXPECT_TRUE(met->kept());
    EXPECT_EQ(met->error, "没有写入权限");
    refusing.lift();
    EXPECT_EQ(files_under(root() / "clips"), (std::map<std::string, std::string>{{"A001.MOV", kReadBack}}));
    ASSERT_EQ(proofs_.notes.size(), 2u);
    EXPECT_FALSE(proofs_.notes[1].second.as.has_value()) << "the name noted was not taken";
    EXPECT_EQ(kept_on_share_text(*met),
              "没能把校验不符的“clips/A001.MOV”另存（没有写入权限），已原样保留；"
              "项目里的“clips/A001.MOV”这次没有复制到共享上；请让共享上的这个文件夹可以写入，或把“clips/A001.MOV”移走后继续归档");
}

// A catalogue that does not take the note before the rename keeps the copy where it is: a stop
// after an unnoted move would leave a file no run could name.
TEST_F(SetAsideOnShare, ANoteTheCatalogueRefusesKeepsTheCopy)
{
    testing::write_file(root() / kPlace, kReadBack);
    proofs_.refuse_notes = true;
    auto met = meet(proof());
    ASSERT_OK(met);
    EXPECT_EQ(met->found, Found::NotMoved);
    EXPECT_EQ(files_under(root() / "clips"), (std::map<std::string, std::string>{{"A001.MOV", kReadBack}}));
}

// A client that cannot rename without replacing (smbnetfs answers RENAME_NOREPLACE with EINVAL, and
// deletes a file it would rename onto): the rename is a plain one, made only onto a name seen free
// right before; a name taken after the choice is passed over, never replaced.
TEST_F(SetAsideOnShare, WhereNoReplaceIsUnsupportedNoNameTakenIsEverRenamedOnto)
{
    testing::write_file(root() / kPlace, kReadBack);
    testing::SyscallFaults faults;
    int renames = 0;
    faults.on(testing::Sys::renameat2, [&](const testing::SysCall&) {
        ++renames;
        if (renames == 1)   // someone takes the first name just after it was chosen
            testing::write_file(root() / kFirstAside, "taken meanwhile");
        return renames <= 2 ? EINVAL : 0;
    });
    auto met = meet(proof());
    ASSERT_OK(met);
    EXPECT_EQ(met->found, Found::SetAside);
    EXPECT_EQ(met->set_aside_as.value_or(""), kSecondAside);
    EXPECT_EQ(renames, 3) << "no-replace tried for each name, the plain rename once";
    EXPECT_EQ(files_under(root() / "clips"), (std::map<std::string, std::string>{
                                                 {"A001_verify-failed-1.MOV", "taken meanwhile"},
                                                 {"A001_verify-failed-2.MOV", kReadBack}}));
}

// What a run that keeps the file says: both files, the one on the share and the project's, and
// the way on.
TEST(KeptOnShareText, NamesBothFilesAndTheWayOn)
{
    disproved::DisprovedMet met;
    met.copy.rel_path = "clips/A001.MOV";
    met.found = Found::ChangedAgain;
    EXPECT_EQ(kept_on_share_text(met), "“clips/A001.MOV”在上次校验不符之后又有变化，已原样保留；项目里的“clips/A001.MOV”"
                                       "这次没有复制到共享上；请核对这两个文件，把共享上的“clips/A001.MOV”移走后继续归档");
    met.found = Found::ChangedAsMoved;
    met.set_aside_as = "clips/A001_verify-failed-1.MOV";
    EXPECT_EQ(kept_on_share_text(met), "“clips/A001.MOV”在另存为“clips/A001_verify-failed-1.MOV”时又有变化，不能证明是"
                                       "校验不符的那份副本，请核对；项目里的“clips/A001.MOV”这次没有复制到共享上");
}

}  // namespace
}  // namespace kelvarin::core::nas
