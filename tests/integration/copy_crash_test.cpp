// The proof that a card copy survives hard stops: the real program copies a card of a few hundred
// files of mixed sizes to a project and a backup folder, and stops itself with SIGKILL at a file-
// system call chosen at random in the copy, the verification or the writing of the MHL files;
// each time it is started again and the interrupted copy resumed, until a run ends done. After
// every stop and at the end nothing published may differ from the card, nothing published may
// ever be replaced or shortened, and anything half-written may only lie in the copy's partials
// scope, which recovery empties.
//
// KELVARIN_CRASH_KILLS sets the number of stops (20 by default; a long run by hand can ask for
// 1000), KELVARIN_CRASH_SEED the seed (fixed by default, so CI always runs the same points).

#include "core/encoding/hashing.hpp"
#include "support/card_copy_program.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartials = ".kelvarin/copy-partials";

long environment_number(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atol(text) : fallback;
}

struct Published {
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

std::uint64_t hash_of(const fs::path& path) { return core::xxh64(read_file(path)); }

// A backup destination holds the project's folder, with its own ".kelvarin" inside.
bool under_partials(const fs::path& relative)
{
    return ("/" + relative.generic_string()).find("/" + std::string(kPartials) + "/") != std::string::npos;
}

bool under_markers(const fs::path& relative)
{
    return ("/" + relative.generic_string()).find("/.kelvarin/") != std::string::npos;
}

std::string tail_of(const std::string& text, std::size_t n)
{
    auto end = text.find_last_not_of(" \r\n\t");
    return end == std::string::npos ? "" : text.substr(end + 1 >= n ? end + 1 - n : 0, std::min(n, end + 1));
}

class CopyCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        seed_ = static_cast<unsigned>(environment_number("KELVARIN_CRASH_SEED", 20261213));
        kills_wanted_ = environment_number("KELVARIN_CRASH_KILLS", 20);
        random_.seed(seed_);
        // Mixed sizes: empty files, a few bytes, around the 1 MiB chunk, several chunks.
        const std::vector<std::uint64_t> sizes = {0, 1, 17, 4096, 65537, 150000, 1048575, 1048576, 1048577, 1500000};
        std::uniform_int_distribution<std::size_t> pick(0, sizes.size() - 1);
        for (int i = 1; i <= 200; ++i) {
            const bool video = i % 10 == 0;
            auto size = video ? sizes[pick(random_)] : sizes[pick(random_) % 5];
            std::string content(size, '\0');
            std::uniform_int_distribution<int> byte(0, 255);
            for (std::size_t k = 0; k < content.size(); k += 97)
                content[k] = static_cast<char>(byte(random_));
            const auto name = video ? fmt::format("MVI_{:04}.MOV", i) : fmt::format("IMG_{:04}.JPG", i);
            CardCopyProgram::put(program_.card() / "DCIM/100CANON" / name, content);
            sources_[name] = core::xxh64(content);
        }
        backup_ = program_.backup_disk() / "备份";
        fs::create_directories(backup_);
    }

    std::string where() const { return fmt::format("seed {} (KELVARIN_CRASH_SEED={})", seed_, seed_); }

    // Calls per phase of a copy that finds everything already there: the later runs of a resumed
    // copy do at least that much, so a stop chosen below it always lands inside the phase.
    std::map<std::string, long> calibrate()
    {
        EXPECT_TRUE(program_.start({"KELVARIN_TEST_CRASH_POINT=count"}));
        const auto project = program_.create_project("校准");
        auto req = program_.request(project);
        req["backupDir"] = (program_.backup_disk() / "校准备份").string();
        fs::create_directories(req["backupDir"].get<std::string>());
        std::map<std::string, long> counts;
        for (int run = 0; run < 2; ++run) {
            const auto before = program_.process().output().size();
            const auto id = program_.start_copy(req);
            EXPECT_EQ(program_.wait_until_finished(id), "done") << program_.process().errors();
            EXPECT_FALSE(program_.process().wait_for_output("crash-point: end " + id).empty())
                << "the calls counted in copy " << id << "; " << program_.process().errors();
            const std::string printed = program_.process().output().substr(before);
            std::regex line("crash-point: (\\w+) (\\d+)");
            counts.clear();
            for (std::sregex_iterator it(printed.begin(), printed.end(), line), end; it != end; ++it)
                counts[(*it)[1]] += std::stol((*it)[2]);
        }
        return counts;
    }

    // Every file below `root`: published media must equal the card and never change once seen;
    // reports and lists must be whole; anything else may only lie in the partials scope.
    void check_destination(const fs::path& root, bool finished, const std::string& moment)
    {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const auto relative = fs::relative(it->path(), root);
            if (fs::symlink_status(it->path()).type() != fs::file_type::regular)
                continue;
            if (under_partials(relative)) {
                if (it->path().filename() == ".owner")
                    continue;
                EXPECT_FALSE(finished) << moment << ": left in the partials scope after recovery: " << relative;
                continue;
            }
            const auto name = it->path().filename().string();
            const auto ext = it->path().extension().string();
            if (auto source = sources_.find(name); source != sources_.end()) {
                struct stat info {};
                ASSERT_EQ(::stat(it->path().c_str(), &info), 0);
                Published now{info.st_ino, static_cast<std::uint64_t>(info.st_size), hash_of(it->path())};
                EXPECT_EQ(now.hash, source->second) << moment << ": published file differs from the card: " << relative;
                auto [seen, fresh] = published_.try_emplace(it->path().string(), now);
                if (!fresh) {
                    EXPECT_EQ(seen->second.inode, now.inode) << moment << ": published file was replaced: " << relative;
                    EXPECT_EQ(seen->second.size, now.size) << moment << ": published file changed size: " << relative;
                    EXPECT_EQ(seen->second.hash, now.hash) << moment << ": published file changed: " << relative;
                }
                continue;
            }
            const auto text = read_file(it->path());
            if (ext == ".mhl")
                EXPECT_EQ(tail_of(text, 11), "</hashlist>") << moment << ": an unfinished MHL list: " << relative;
            else if (ext == ".html")
                EXPECT_EQ(tail_of(text, 7), "</html>") << moment << ": an unfinished HTML report: " << relative;
            else if (ext == ".txt")
                EXPECT_FALSE(text.empty()) << moment << ": an empty text report: " << relative;
            else if (under_markers(relative))
                continue;   // the directory's own owner markers and project records
            else
                ADD_FAILURE() << moment << ": an unexpected file outside the partials scope: " << relative;
        }
        // A leftover record names the destination's copy; everything published is counted below.
    }

    void check_every_card_file_landed(const fs::path& root)
    {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (sources_.count(entry.path().filename().string()) && !under_partials(fs::relative(entry.path(), root))) {
                EXPECT_TRUE(found.insert(entry.path().filename().string()).second)
                    << "copied twice: " << entry.path();
            }
        EXPECT_EQ(found.size(), sources_.size()) << root;
    }

    CardCopyProgram program_;
    fs::path backup_;
    unsigned seed_ = 0;
    long kills_wanted_ = 20;
    std::mt19937 random_;
    std::map<std::string, std::uint64_t> sources_;
    std::map<std::string, Published> published_;
};

TEST_F(CopyCrash, ACopyStoppedHardAtRandomPointsIsResumedToACompleteCopy)
{
    const auto counts = calibrate();
    const std::vector<std::string> phases = {"copying", "verifying", "writingMhl"};
    for (const auto& phase : phases)
        ASSERT_GT(counts.count(phase) ? counts.at(phase) : 0, 2) << phase << " was not measured: " << program_.process().errors();
    SCOPED_TRACE(where());

    ASSERT_TRUE(program_.start());
    const auto project = program_.create_project("夜景");
    const auto project_root = program_.work() / "2026-03-01_夜景";
    ASSERT_TRUE(fs::is_directory(project_root));
    auto req = program_.request(project);
    req["backupDir"] = backup_.string();
    std::vector<std::string> chain;
    std::map<std::string, int> stopped_in;
    std::string last;
    long kills = 0;
    while (true) {
        const auto& phase = phases[kills % phases.size()];
        std::uniform_int_distribution<long> call(1, std::max(1L, counts.at(phase) * 9 / 10));
        const auto point = fmt::format("KELVARIN_TEST_CRASH_POINT={}:{}", phase, call(random_));
        const bool stopping = kills < kills_wanted_;
        ASSERT_TRUE(program_.start(stopping ? std::vector<std::string>{point} : std::vector<std::string>{}))
            << program_.process().errors();
        std::string id;
        if (chain.empty()) {
            id = program_.start_copy(req);
        } else {
            auto resumed = program_.invoke("resume_interrupted_copy", {{"id", last}, {"mountPoint", program_.card().string()}});
            ASSERT_EQ(resumed.status, 200) << point << ": " << resumed.body;
            id = resumed.body.get<std::string>();
        }
        ASSERT_FALSE(id.empty()) << point;
        chain.push_back(id);
        if (!stopping)
            break;
        ASSERT_TRUE(program_.process().wait_for_test_point("crash-point"))
            << point << ": the program did not reach its crash point; status " << program_.session_value(id, "status");
        program_.kill();
        const auto status = program_.session_value(id, "status");
        ASSERT_NE(std::find(phases.begin(), phases.end(), status), phases.end()) << point << ": stopped in " << status;
        ++stopped_in[status];
        ++kills;
        const auto moment = fmt::format("after stop {} ({})", kills, point);
        check_destination(project_root, false, moment);
        check_destination(backup_, false, moment);
        last = id;
    }

    ASSERT_EQ(program_.wait_until_finished(chain.back()), "done") << program_.process().errors();
    check_destination(project_root, true, "at the end");
    check_destination(backup_, true, "at the end");
    check_every_card_file_landed(project_root);
    check_every_card_file_landed(backup_);
    for (const auto& root : {project_root, backup_})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename() == "copy-partials") {
                EXPECT_TRUE(fs::is_empty(entry.path())) << "a copy scope outlived its recovery: " << entry.path();
            }

    // One interrupted (now resumed) session per stop, each continued by the next, and one done.
    EXPECT_EQ(program_.query(fmt::format("SELECT status FROM copy_sessions WHERE project_id = '{}' ORDER BY started_at, rowid",
                                         project)).size(),
              chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(program_.session_value(chain[i], "status"), i + 1 < chain.size() ? "resumed" : "done") << i;
        EXPECT_EQ(program_.session_value(chain[i], "retry_of"), i == 0 ? "" : chain[i - 1]) << i;
    }
    EXPECT_EQ(static_cast<long>(chain.size()) - 1, kills);
    // The finished task left exactly one notification row; the stopped ones none.
    std::string ids;
    for (const auto& id : chain)
        ids += (ids.empty() ? "'" : ",'") + id + "'";
    EXPECT_EQ(program_.query("SELECT task_id FROM local_notification_outbox WHERE task_id IN (" + ids + ")"),
              std::vector<std::string>{chain.back()});
    for (const auto& phase : phases)
        EXPECT_GT(stopped_in[phase], 0) << "no stop landed in " << phase;
    std::cout << "stops: " << kills << " (copying " << stopped_in["copying"] << ", verifying " << stopped_in["verifying"]
              << ", writingMhl " << stopped_in["writingMhl"] << "), " << where() << "\n";
}

}  // namespace
