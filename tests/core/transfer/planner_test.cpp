/*
 * Plans transfers over real folder trees in a temporary directory and checks the resulting preview
 * and item list. The fixture supplies one source and two destination folders; request() makes the
 * input, and plan_of() calls plan() with substitute volume lookups, so each test chooses the free
 * space. Unusable sources, overlaps, lack of space and categories without a route come back as
 * blockers inside a successful result, while a bad verify mode or an unusable destination folder
 * fails the call. With a project id and routes, entries are also classified and placed by
 * category.
 */
#include "core/transfer/transfer_plan.hpp"
#include "core/transfer/planner.hpp"
#include "core/encoding/piecewise_json.hpp"
#include "core/encoding/text_replace.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace kelvarin;
using namespace kelvarin::core::transfer;
using kelvarin::core::assets::AssetCategory;
using kelvarin::core::assets::AssetRoute;
using kelvarin::core::assets::AssetRoutes;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file_creating_folders;
namespace fs = std::filesystem;

// Every destination on one volume with a chosen free space (a test cannot fill a real disk).
VolumeLookups one_volume(std::uint64_t free_bytes)
{
    // The first lookup names a path's volume and the second gives its free bytes. The one name
    // "vol-1" is what makes the needs of several destinations add up. The size is captured by
    // value because the lambdas run after this function has returned.
    return {[](const fs::path&, std::string_view) -> Result<std::string> { return std::string("vol-1"); },
            [free_bytes](const fs::path&) -> Result<std::uint64_t> { return free_bytes; }};
}

// GoogleTest makes a new fixture for each test, so no test sees the folders or files of another.
class Planner : public ::testing::Test {
protected:
    // Must stay the first member: the three paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TempDir dir_;
    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
    fs::path out2_ = dir_ / "out2";

    void SetUp() override
    {
        // Destinations have to exist before planning, as a missing one makes plan() return an
        // error instead of a preview.
        fs::create_directories(in_);
        fs::create_directories(out_);
        fs::create_directories(out2_);
    }

    TransferRequest request(std::vector<fs::path> sources, std::vector<fs::path> destinations)
    {
        TransferRequest r;
        for (const auto& s : sources)
            r.sources.push_back(s.string());
        for (const auto& d : destinations)
            r.destinations.push_back(d.string());
        // An empty mode is refused, so a valid one is set. The project id stays unset, which makes
        // the request a plain file copy.
        r.verify = "quick";
        return r;
    }

    // The default of 1 << 40 is 1099511627776 bytes, the freeBytes figure in the expected previews
    // below. Routes are needed for asset imports only.
    Result<TransferPlan> plan_of(const TransferRequest& r, const AssetRoutes* routes = nullptr,
                                 std::uint64_t free = 1ull << 40)
    {
        return plan(r, routes, one_volume(free));
    }
};

// Placements keep the order of the preview's entries, so comparing them checks the order as well
// as the paths.
std::vector<std::string> placements(const TransferPlan& plan)
{
    std::vector<std::string> out;
    for (const auto& e : plan.preview.entries)
        out.push_back(e.destination_relative_path);
    return out;
}

TEST_F(Planner, EmptyRequestGivesBothBlockersAndNothingElse)
{
    // Made without request() to leave both lists empty. Both blockers are reported together, the
    // source's first, and the call itself succeeds.
    TransferRequest r;
    r.verify = "full";
    auto result = plan_of(r);
    ASSERT_OK(result);
    EXPECT_EQ(result->preview.blockers, (std::vector<std::string>{"请选择来源", "请选择目的地"}));
    EXPECT_TRUE(result->preview.entries.empty());
    EXPECT_EQ(result->preview.bytes_total, 0u);
    EXPECT_EQ(result->preview.kind, "fileCopy");
    EXPECT_EQ(result->preview.preview_id.size(), 36u);
}

// The comparison is exact, including case. These requests have no source or destination either,
// yet the answer is the error about the mode and not the two blockers of an empty request.
TEST_F(Planner, VerifyModeMustBeExact)
{
    for (const char* verify : {"Quick", "", "fast"}) {
        auto r = request({}, {});
        r.verify = verify;
        EXPECT_ERROR_TEXT(plan_of(r), "无效的校验模式");
    }
}

TEST_F(Planner, BuildsTheTopEntriesTotalsAndItemsInDepthFirstOrder)
{
    write_file_creating_folders(in_ / "shoot" / "b.mov", "bbbb");
    write_file_creating_folders(in_ / "shoot" / "a" / "x.wav", "xx");
    fs::create_directories(in_ / "shoot" / "empty");
    write_file_creating_folders(in_ / "note.txt", "n");
    auto result = plan_of(request({in_ / "shoot", in_ / "note.txt"}, {out_, out2_}));
    ASSERT_OK(result);
    const auto& preview = result->preview;
    EXPECT_TRUE(preview.blockers.empty());
    ASSERT_EQ(preview.entries.size(), 2u);
    const auto& shoot = preview.entries[0];
    // 4 bytes of b.mov and 2 of x.wav; the empty folder adds neither bytes nor files. note.txt
    // brings the totals to 7 bytes and 3 files.
    EXPECT_EQ(shoot.size, 6u);
    EXPECT_EQ(shoot.file_count, 2u);
    EXPECT_TRUE(shoot.children.empty());   // the tree is written from the items for the page
    EXPECT_EQ(preview.files_total, 3u);
    EXPECT_EQ(preview.bytes_total, 7u);
    std::vector<std::string> relatives;
    for (const auto& item : result->items)
        relatives.emplace_back(item.relative);
    // A folder comes before its contents and siblings go by name, whereas the top entries keep the
    // order of the request, so "note.txt" follows "shoot".
    EXPECT_EQ(relatives, (std::vector<std::string>{"shoot", "shoot/a", "shoot/a/x.wav", "shoot/b.mov", "shoot/empty",
                                                   "note.txt"}));
    EXPECT_EQ(result->source_directories.size(), 3u);   // shoot, shoot/a, shoot/empty
    ASSERT_EQ(preview.destinations.size(), 2u);
    EXPECT_EQ(preview.destinations[1].label, "out2");
    // The need of this destination alone, not of both together, which would be 14.
    EXPECT_EQ(preview.destinations[1].required_bytes, 7u);
    EXPECT_EQ(result->roots.size(), 2u);
}

// The preview the page is answered with, byte for byte: the whole tree below every top entry, with
// its totals, as the page has always been sent it. `{in}` stands for the source folder, `{out}` for
// the destination and `{id}` for the preview's id.
TEST_F(Planner, ThePreviewAnsweredToThePageHoldsTheWholeTree)
{
    write_file_creating_folders(in_ / "shoot" / "b.mov", "bbbb");
    write_file_creating_folders(in_ / "shoot" / "a" / "x.wav", "xx");
    fs::create_directories(in_ / "shoot" / "empty");
    write_file_creating_folders(in_ / "note.txt", "n");
    write_file_creating_folders(in_ / "Brand" / "2024" / "logo.png", "p");
    write_file_creating_folders(in_ / "Brand" / "lut_warm.cube", "c");
    fs::create_directories(in_ / "Brand" / "empty");
    // The flag on the Lut route comes back as createsDirectory on lut_warm.cube, although that is
    // a file. The Logo route has it off, and logo.png shows false.
    AssetRoutes routes = {{AssetCategory::Logo, AssetRoute{"L", false}},
                          {AssetCategory::Lut, AssetRoute{"T", true}},
                          {AssetCategory::Other, AssetRoute{"O", false}}};
    // The flag import sets the project id and passes the routes; split asks for a folder's
    // contents to be placed one by one.
    struct PreviewCase {
        std::vector<std::string> sources;
        bool import = false;
        bool split = false;
        std::string_view json;
    };
    // The first case copies whole trees, with no category fields at all. The second splits Brand
    // into its two files and its empty folder, so the folders above them get no entry of their
    // own. In the third Brand stays whole and holds both a logo and a LUT, so its category is
    // pending and blocks the plan; its children carry no category.
    const PreviewCase cases[] = {
        {{"shoot", "note.txt"}, false, false, 
         R"({"previewId":"{id}","kind":"fileCopy","entries":[{"sourcePath":"{in}/shoot","name":"shoot","relativePath":"shoot","isDirectory":true,"size":6,"fileCount":2,"destinationRelativePath":"shoot","createsDirectory":true,"children":[{"sourcePath":"{in}/shoot/a","name":"a","relativePath":"shoot/a","isDirectory":true,"size":2,"fileCount":1,"destinationRelativePath":"shoot/a","createsDirectory":true,"children":[{"sourcePath":"{in}/shoot/a/x.wav","name":"x.wav","relativePath":"shoot/a/x.wav","isDirectory":false,"size":2,"fileCount":1,"destinationRelativePath":"shoot/a/x.wav","createsDirectory":false,"children":[]}]},{"sourcePath":"{in}/shoot/b.mov","name":"b.mov","relativePath":"shoot/b.mov","isDirectory":false,"size":4,"fileCount":1,"destinationRelativePath":"shoot/b.mov","createsDirectory":false,"children":[]},{"sourcePath":"{in}/shoot/empty","name":"empty","relativePath":"shoot/empty","isDirectory":true,"size":0,"fileCount":0,"destinationRelativePath":"shoot/empty","createsDirectory":true,"children":[]}]},{"sourcePath":"{in}/note.txt","name":"note.txt","relativePath":"note.txt","isDirectory":false,"size":1,"fileCount":1,"destinationRelativePath":"note.txt","createsDirectory":false,"children":[]}],"destinations":[{"path":"{out}","label":"out","freeBytes":1099511627776,"requiredBytes":7}],"filesTotal":3,"bytesTotal":7,"blockers":[],"warnings":[]})"},
        {{"Brand"}, true, true, 
         R"({"previewId":"{id}","kind":"projectAssets","entries":[{"sourcePath":"{in}/Brand/2024/logo.png","name":"logo.png","relativePath":"Brand/2024/logo.png","isDirectory":false,"size":1,"fileCount":1,"category":"logo","reason":"asset.logo.filename","destinationRelativePath":"L/Brand/2024/logo.png","createsDirectory":false,"children":[]},{"sourcePath":"{in}/Brand/empty","name":"empty","relativePath":"Brand/empty","isDirectory":true,"size":0,"fileCount":0,"category":"other","reason":"asset.other.unmatched","destinationRelativePath":"O/Brand/empty","createsDirectory":true,"children":[]},{"sourcePath":"{in}/Brand/lut_warm.cube","name":"lut_warm.cube","relativePath":"Brand/lut_warm.cube","isDirectory":false,"size":1,"fileCount":1,"category":"lut","reason":"asset.lut.filename","destinationRelativePath":"T/Brand/lut_warm.cube","createsDirectory":true,"children":[]}],"destinations":[{"path":"{out}","label":"out","freeBytes":1099511627776,"requiredBytes":2}],"filesTotal":2,"bytesTotal":2,"blockers":[],"warnings":[]})"},
        {{"Brand", "note.txt"}, true, false, 
         R"({"previewId":"{id}","kind":"projectAssets","entries":[{"sourcePath":"{in}/Brand","name":"Brand","relativePath":"Brand","isDirectory":true,"size":2,"fileCount":2,"category":"pending","reason":"asset.pending.conflictingEvidence","destinationRelativePath":"Brand","createsDirectory":true,"children":[{"sourcePath":"{in}/Brand/2024","name":"2024","relativePath":"Brand/2024","isDirectory":true,"size":1,"fileCount":1,"destinationRelativePath":"Brand/2024","createsDirectory":true,"children":[{"sourcePath":"{in}/Brand/2024/logo.png","name":"logo.png","relativePath":"Brand/2024/logo.png","isDirectory":false,"size":1,"fileCount":1,"destinationRelativePath":"Brand/2024/logo.png","createsDirectory":false,"children":[]}]},{"sourcePath":"{in}/Brand/empty","name":"empty","relativePath":"Brand/empty","isDirectory":true,"size":0,"fileCount":0,"destinationRelativePath":"Brand/empty","createsDirectory":true,"children":[]},{"sourcePath":"{in}/Brand/lut_warm.cube","name":"lut_warm.cube","relativePath":"Brand/lut_warm.cube","isDirectory":false,"size":1,"fileCount":1,"destinationRelativePath":"Brand/lut_warm.cube","createsDirectory":false,"children":[]}]},{"sourcePath":"{in}/note.txt","name":"note.txt","relativePath":"note.txt","isDirectory":false,"size":1,"fileCount":1,"category":"other","reason":"asset.other.unmatched","destinationRelativePath":"O/note.txt","createsDirectory":false,"children":[]}],"destinations":[{"path":"{out}","label":"out","freeBytes":1099511627776,"requiredBytes":3}],"filesTotal":3,"bytesTotal":3,"blockers":["素材类别 Pending 需要明确目录映射"],"warnings":[]})"},
    };
    // The preview holds resolved paths, so a temporary directory reached through a link would not
    // match unless it is resolved here too.
    const auto in = fs::canonical(in_).string();
    const auto out = fs::canonical(out_).string();
    for (const auto& c : cases) {
        std::vector<fs::path> sources;
        for (const auto& name : c.sources)
            sources.push_back(in_ / name);
        auto r = request(sources, {out_});
        if (c.import)
            r.project_id = "p1";
        r.split_folders = c.split;
        auto result = plan_of(r, c.import ? &routes : nullptr);
        ASSERT_OK(result);
        // Handed on in pieces as a connection takes them: the pieces make the whole text, of the
        // length announced before it.
        std::string text;
        std::vector<std::size_t> pieces;
        // 64 is the least size of a piece before the last one. It is small enough that these short
        // previews are handed over in several pieces.
        core::PiecewiseCompactJson written(64, [&](std::string_view piece) {
            pieces.push_back(piece.size());
            text += piece;
            return true;
        });
        write_answered_preview(written, *result);
        EXPECT_TRUE(written.finish());
        // The check below runs to end() - 1, which is not valid for an empty vector, so the test
        // has to stop here if nothing was handed on.
        ASSERT_FALSE(pieces.empty());
        EXPECT_TRUE(std::all_of(pieces.begin(), pieces.end() - 1, [](auto size) { return size >= 64; }))
            << "only the last piece is shorter";
        // Has to come before the replacements below, because the placeholders change the length of
        // the text.
        EXPECT_EQ(text.size(), core::compact_json_length([&](core::JsonSink& out) { write_answered_preview(out, *result); }));
        // The id is known only from the result, and the folders only at run time, so they are
        // replaced to make the text comparable with a fixed one.
        text = core::replace_all(text, result->preview.preview_id, "{id}");
        text = core::replace_all(text, out, "{out}");
        EXPECT_EQ(core::replace_all(text, in, "{in}"), c.json) << c.sources.front();
    }
}

// A source inside another would be copied twice, so just the outer one is planned, whether it was
// named first or last. The same folder named twice counts once.
TEST_F(Planner, NestedAndRepeatedSourcesKeepTheOutermost)
{
    write_file_creating_folders(in_ / "a" / "b" / "f", "1");
    for (auto order : {std::vector<fs::path>{in_ / "a", in_ / "a" / "b"}, std::vector<fs::path>{in_ / "a" / "b", in_ / "a"},
                       std::vector<fs::path>{in_ / "a", in_ / "a"}}) {
        auto result = plan_of(request(order, {out_}));
        ASSERT_OK(result);
        ASSERT_EQ(result->preview.entries.size(), 1u);
        EXPECT_EQ(result->preview.entries[0].name, "a");
    }
}

TEST_F(Planner, OverlapsAreBlockedForTheLaterDestination)
{
    write_file_creating_folders(in_ / "f", "1");
    // Both inner folders must exist, or the plan would fail over a missing destination before the
    // overlap could be seen.
    fs::create_directories(out_ / "inner");
    fs::create_directories(in_ / "dest");
    const std::vector<std::vector<fs::path>> cases = {
        {out_, out_},            // the same destination twice
        {out_, out_ / "inner"},  // one inside another
        {in_ / "dest"},          // inside a source
    };
    for (const auto& destinations : cases) {
        auto result = plan_of(request({in_}, destinations));
        ASSERT_OK(result);
        EXPECT_EQ(result->preview.blockers, std::vector<std::string>{"来源与目的地、各目的地不能互相包含或重复"});
        // The overlapping destination is left out of the preview and the others stay: two asked
        // for leave one, and the single one inside the source leaves none.
        EXPECT_EQ(result->preview.destinations.size(), destinations.size() - 1);
    }
    // The other direction: the file already lies in the folder it would be copied to, which is
    // blocked as well.
    auto source_in_destination = plan_of(request({in_ / "f"}, {in_}));
    ASSERT_OK(source_in_destination);
    EXPECT_EQ(source_in_destination->preview.blockers.size(), 1u);
}

// Two destinations of 6 bytes on one volume need 12. With 10 free each would fit alone, but not
// both; with exactly 12 free the plan goes through.
TEST_F(Planner, SpaceIsSummedPerVolumeAndEqualFits)
{
    write_file_creating_folders(in_ / "f", std::string(6, 'x'));
    auto tight = plan_of(request({in_ / "f"}, {out_, out2_}), nullptr, 10);
    ASSERT_OK(tight);
    EXPECT_EQ(tight->preview.blockers, std::vector<std::string>{"目标存储卷空间不足（已汇总同卷所有目的地）"});
    // The figures stay those of the single destination, although the blocker comes from the sum.
    EXPECT_EQ(tight->preview.destinations[0].required_bytes, 6u);
    EXPECT_EQ(tight->preview.destinations[0].free_bytes, std::optional<std::uint64_t>(10));
    auto exact = plan_of(request({in_ / "f"}, {out_, out2_}), nullptr, 12);
    ASSERT_OK(exact);
    EXPECT_TRUE(exact->preview.blockers.empty());
}

TEST_F(Planner, SourceTroubleIsABlockerDestinationTroubleAnError)
{
    write_file_creating_folders(in_ / "file", "1");
    fs::create_symlink(in_ / "file", dir_ / "link");
    write_file_creating_folders(in_ / "tree" / "ok", "1");
    fs::create_symlink(in_ / "file", in_ / "tree" / "deep-link");
    // Each source has one fault: a link, a missing path, and a tree with a link further down. The
    // blockers follow the order of the request, and one fault does not keep the others from being
    // reported.
    auto result = plan_of(request({dir_ / "link", dir_ / "missing", in_ / "tree"}, {out_}));
    ASSERT_OK(result);
    ASSERT_EQ(result->preview.blockers.size(), 3u);
    EXPECT_EQ(result->preview.blockers[0], "不支持符号链接或特殊文件：" + (dir_ / "link").string());
    EXPECT_EQ(result->preview.blockers[1], "来源不存在：" + (dir_ / "missing").string());
    // A fault found inside a tree is named by its resolved path, while the two above are named as
    // they were requested.
    EXPECT_EQ(result->preview.blockers[2],
              "不支持符号链接或特殊文件：" + (fs::canonical(in_) / "tree" / "deep-link").string());
    // The good file in "tree" is not planned either: one refused item leaves out the whole top
    // entry and its bytes.
    EXPECT_TRUE(result->preview.entries.empty());
    EXPECT_EQ(result->preview.bytes_total, 0u);

    EXPECT_ERROR_TEXT(plan_of(request({in_ / "file"}, {in_ / "file"})), "目的地必须是现有目录");
    // A link to a usable folder is still refused as a destination; it is not followed.
    fs::create_symlink(out_, dir_ / "out-link");
    EXPECT_ERROR_TEXT(plan_of(request({in_ / "file"}, {dir_ / "out-link"})),
                      "不支持符号链接或特殊文件：" + (dir_ / "out-link").string());
    // A destination folder that does not exist is said so, as a card copy's plan says it.
    EXPECT_ERROR_TEXT(plan_of(request({in_ / "file"}, {dir_ / "nowhere"})), "文件夹不存在:" + (dir_ / "nowhere").string());
    // The root folder is refused with an error even though it is a source, unlike the faults
    // above, which become blockers.
    EXPECT_ERROR_TEXT(plan_of(request({"/"}, {out_})), "不支持根目录");
}

TEST_F(Planner, NameConflictsNumberFromTheFirstPlacement)
{
    for (const char* folder : {"x1", "x2", "x3"}) {
        write_file_creating_folders(in_ / folder / "a.txt", "1");
        write_file_creating_folders(in_ / folder / "archive.tar.gz", "1");
        write_file_creating_folders(in_ / folder / ".env", "1");
        // Made in all three folders, but only the one from x1 is requested below, so its number
        // can come only from the folder on the destination's disk.
        fs::create_directories(in_ / folder / "Footage");
    }
    // The relative path is shared by the destinations, so a folder found in one of them changes
    // the name in both.
    fs::create_directories(out2_ / "Footage");   // an existing folder in one destination
    write_file_creating_folders(out_ / "a.txt", "old");            // files are not looked for on disk
    std::vector<fs::path> sources;
    // The folder changes fastest, so the three files of one name follow one another and are
    // numbered in the order x1, x2, x3.
    for (const char* name : {"a.txt", "archive.tar.gz", ".env"})
        for (const char* folder : {"x1", "x2", "x3"})
            sources.push_back(in_ / folder / name);
    sources.push_back(in_ / "x1" / "Footage");
    auto result = plan_of(request(sources, {out_, out2_}));
    ASSERT_OK(result);
    // The first of a name keeps it and the next gets (2). The number goes before the last
    // extension only, hence "archive.tar (2).gz", and ".env" counts as a name without extension,
    // so it is added at the end.
    EXPECT_EQ(placements(*result),
              (std::vector<std::string>{"a.txt", "a (2).txt", "a (3).txt", "archive.tar.gz", "archive.tar (2).gz",
                                        "archive.tar (3).gz", ".env", ".env (2)", ".env (3)", "Footage (2)"}));
}

TEST_F(Planner, AssetEntriesAreClassifiedAssignedAndRouted)
{
    write_file_creating_folders(in_ / "Logo_Final.png", "p");
    write_file_creating_folders(in_ / "grade.cube", "c");
    write_file_creating_folders(in_ / "notes.txt", "t");
    write_file_creating_folders(in_ / "mixed" / "logo.png", "p");
    write_file_creating_folders(in_ / "mixed" / "lut_warm.cube", "c");
    AssetRoutes routes = {{AssetCategory::Logo, AssetRoute{"04_ASSETS/LOGO", false}},
                          {AssetCategory::Lut, AssetRoute{"04_ASSETS/LUT", true}},
                          {AssetCategory::Other, AssetRoute{"", false}}};
    auto r = request({in_ / "Logo_Final.png", in_ / "grade.cube", in_ / "notes.txt", in_ / "mixed"}, {out_});
    // The project id turns the request into an asset import, which is then planned with the
    // routes.
    r.project_id = "p1";
    // The choice is looked up by the source's resolved path, so the key is built from the
    // canonical folder.
    r.assignments[(fs::canonical(in_) / "notes.txt").string()] = AssetCategory::Logo;
    auto result = plan_of(r, &routes);
    ASSERT_OK(result);
    const auto& entries = result->preview.entries;
    EXPECT_EQ(result->preview.kind, "projectAssets");
    // "mixed" has no route, because its logo and LUT speak for different categories. It stays at
    // its bare name, and the blocker below asks for a mapping.
    EXPECT_EQ(placements(*result), (std::vector<std::string>{"04_ASSETS/LOGO/Logo_Final.png", "04_ASSETS/LUT/grade.cube",
                                                              "04_ASSETS/LOGO/notes.txt", "mixed"}));
    EXPECT_EQ(entries[1].category, AssetCategory::Lut);
    EXPECT_TRUE(entries[1].creates_directory);                      // a folder the template lacks
    EXPECT_EQ(entries[2].category, AssetCategory::Logo);            // the user's choice …
    EXPECT_EQ(entries[2].reason, "asset.other.unmatched");          // … with the automatic reason
    EXPECT_EQ(entries[3].category, AssetCategory::Pending);
    EXPECT_EQ(entries[3].reason, "asset.pending.conflictingEvidence");
    EXPECT_EQ(result->preview.blockers, std::vector<std::string>{"素材类别 Pending 需要明确目录映射"});
}

// Folders chosen side by side are each classified by the files beneath them alone, however deep,
// as the plan's walk found them: none takes a category from the folder planned before or after it.
TEST_F(Planner, EachFolderIsClassifiedByItsOwnFilesAlone)
{
    // The logo lies three folders down, to show that the whole tree counts. The third folder holds
    // no file at all, and the fourth only files that match no rule; both end up as Other.
    write_file_creating_folders(in_ / "first" / "deep" / "er" / "logo.png", "p");
    write_file_creating_folders(in_ / "second" / "grade.cube", "c");
    fs::create_directories(in_ / "third" / "empty");
    write_file_creating_folders(in_ / "fourth" / "notes.txt", "t");
    write_file_creating_folders(in_ / "fourth" / "deeper" / "more.txt", "t");
    AssetRoutes routes = {{AssetCategory::Logo, AssetRoute{"L", false}},
                          {AssetCategory::Lut, AssetRoute{"T", false}},
                          {AssetCategory::Other, AssetRoute{"O", false}}};
    auto r = request({in_ / "first", in_ / "second", in_ / "third", in_ / "fourth"}, {out_});
    r.project_id = "p1";
    auto result = plan_of(r, &routes);
    ASSERT_OK(result);
    std::vector<std::pair<AssetCategory, std::string>> classified;
    // Reading the category without a check relies on this being an import; in a file copy the
    // entries have none.
    for (const auto& entry : result->preview.entries)
        classified.emplace_back(*entry.category, entry.reason.value_or(""));
    EXPECT_EQ(classified, (std::vector<std::pair<AssetCategory, std::string>>{
                              {AssetCategory::Logo, "asset.logo.filename"},
                              {AssetCategory::Lut, "asset.lut.filename"},
                              {AssetCategory::Other, "asset.other.unmatched"},
                              {AssetCategory::Other, "asset.other.unmatched"}}));
    EXPECT_EQ(placements(*result), (std::vector<std::string>{"L/first", "T/second", "O/third", "O/fourth"}));
}

TEST_F(Planner, SplitFoldersPlacesEveryLeafByItsOwnCategory)
{
    write_file_creating_folders(in_ / "Brand" / "2024" / "logo.png", "p");
    write_file_creating_folders(in_ / "Brand" / "lut_warm.cube", "c");
    fs::create_directories(in_ / "Brand" / "empty");
    AssetRoutes routes = {{AssetCategory::Logo, AssetRoute{"L", false}},
                          {AssetCategory::Lut, AssetRoute{"T", false}},
                          {AssetCategory::Other, AssetRoute{"O", false}}};
    auto r = request({in_ / "Brand"}, {out_});
    r.project_id = "p1";
    r.split_folders = true;
    auto result = plan_of(r, &routes);
    ASSERT_OK(result);
    // A leaf is a file or an empty folder. Each keeps its path from "Brand" down below its
    // category's folder, so "2024" survives as part of the logo's path, and the order is still
    // that of the walk.
    EXPECT_EQ(placements(*result),
              (std::vector<std::string>{"L/Brand/2024/logo.png", "O/Brand/empty", "T/Brand/lut_warm.cube"}));
    // Left whole, the folder would be pending for its conflicting files. Split up, each leaf has a
    // category of its own and nothing blocks.
    EXPECT_TRUE(result->preview.blockers.empty());
    // A file copy ignores the flag.
    r.project_id.reset();
    // The flag is still set, but without a project id the folder is planned as one entry.
    auto copy = plan_of(r);
    ASSERT_OK(copy);
    EXPECT_EQ(placements(*copy), std::vector<std::string>{"Brand"});
}

TEST_F(Planner, NamesThatAreNotUtf8AreRefusedWithTheirEscapedForm)
{
    // The byte 0xFF occurs nowhere in valid UTF-8. Linux file systems commonly allow it in a name,
    // so such a file can be met on a real card.
    write_file_creating_folders(in_ / "card" / "clip\xFF.mov", "1");
    auto result = plan_of(request({in_ / "card"}, {out_}));
    ASSERT_OK(result);
    // The bad byte is spelled out as the four characters \xFF, which keeps the message itself
    // valid UTF-8 and still tells the user which file is meant.
    EXPECT_EQ(result->preview.blockers,
              std::vector<std::string>{"文件名不是有效的 UTF-8，无法拷贝：" + fs::canonical(in_).string() + "/card/clip\\xFF.mov"});
    // One such name leaves out the whole card, not just the one file.
    EXPECT_TRUE(result->items.empty());
}

TEST_F(Planner, TreesDeeperThanAStoredRecordHoldsAreRefused)
{
    fs::path deep = in_ / "top";
    // "top" is level 1, so counting starts at 2 and the last folder made lies exactly at the
    // limit. With a limit of 61 that is 60 times "d".
    for (std::size_t level = 2; level <= kMaxStoredEntryDepth; ++level)
        deep /= "d";
    fs::create_directories(deep);
    write_file_creating_folders(deep / "f", "1");   // level 62 below "top"
    auto result = plan_of(request({in_ / "top"}, {out_}));
    ASSERT_OK(result);
    ASSERT_EQ(result->preview.blockers.size(), 1u);
    // Only the part with the limit is compared, as the rest of the message is not fixed here.
    EXPECT_NE(result->preview.blockers[0].find("层级超过 61 层"), std::string::npos);

    fs::remove(deep / "f");   // 61 levels, the last an empty folder: accepted and stored
    auto fits = plan_of(request({in_ / "top"}, {out_}));
    ASSERT_OK(fits);
    EXPECT_TRUE(fits->preview.blockers.empty());
}

}  // namespace
