// A NAS archive of a card-like project to a real Samba share through the FUSE client smbnetfs,
// from the start of the attempt to "verified" (the whole run: source checks, copy, the separate
// verification pass, manifest, journal and every identity check on the way), against
// `cp -r` of the same folder to the same share followed by `sync`. Then the same attempt verified
// again ("重新校验"), which reads everything back and writes nothing. Last, for the figure beside
// it, the same project archived to another local disk and `cp -r`
// + `sync` of the folder to that disk.
//
// The share is Samba's smbd on 127.0.0.1:445 (root and a free port 445, as the tests' own share)
// and the project a folder on the local disk presented as an external drive through the disk-facts
// seam, so the build needs the test support. KELVARIN_BENCH_NAS_FILES (default 500) sets the
// number of files: in each of 10 clip folders, per clip a video of 1–8 MiB (one in ten) or a
// photo of 64–512 KiB, each with a sidecar of 1–8 KiB.
//   bench_nas_archive

#include "commands/archive/archive.hpp"
#include "core/device/storage_fixture.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "store/catalogue/sqlite.hpp"
#include "support/samba_share.hpp"
#include "support/test_support.hpp"
#include "tasks/network_archive/manager.hpp"
#include "tasks/network_archive/network_run.hpp"
#include "tasks/project/project_storage.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace kelvarin;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProjectId = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRootId = "22222222-2222-4222-8222-222222222222";

struct Tree {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

Tree make_project(const fs::path& root, int files)
{
    std::uint64_t state = 7;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    Tree tree;
    for (int clip = 0; tree.files < static_cast<std::uint64_t>(files); ++clip) {
        char stem[64];
        std::snprintf(stem, sizeof stem, "01_视频素材/A%03d/C%04d", clip % 10, clip);
        const fs::path base = root / stem;
        fs::create_directories(base.parent_path());
        const bool video = clip % 10 == 0;
        const std::uint64_t size = video ? (1ULL << 20) + next() % (7ULL << 20) : (64ULL << 10) + next() % (448ULL << 10);
        kelvarin::testing::write_file(base.string() + (video ? ".MXF" : ".JPG"), std::string(size, static_cast<char>('a' + clip % 26)));
        tree.bytes += size;
        ++tree.files;
        if (tree.files == static_cast<std::uint64_t>(files))
            break;
        const std::uint64_t sidecar = 1024 + next() % 7168;
        kelvarin::testing::write_file(base.string() + ".XML", std::string(sidecar, 'x'));
        tree.bytes += sidecar;
        ++tree.files;
    }
    return tree;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `command` through the shell, then `sync`; prints its row.
void print_plain_copy(const char* label, const std::string& command, std::uint64_t files)
{
    const auto start = Clock::now();
    const int copied = std::system((command + " && sync").c_str());
    const double plain = seconds_since(start);
    std::printf("%-27s %8.1f s  %6.1f ms/file  %s\n", label, plain, plain * 1000 / files, copied == 0 ? "ok" : "failed");
}

// Archives the project to `target` on a local disk and answers the attempt's end state.
std::string archive_locally(store::Db& db, tasks::ProjectOperationGate& gate, const tasks::UpdateInstallGate& update_gate,
                            const tasks::ProjectStorage& storage, const fs::path& target)
{
    auto manager = tasks::archive::ArchiveManager::create([](std::string_view, const core::OrderedJson&) {}, db, gate);
    auto id = commands::start_archive(update_gate, *manager, {kProjectId, target.string(), {}}, storage);
    if (id.is_error())
        return "refused (" + id.error().message() + ")";
    for (auto deadline = Clock::now() + 1h; manager->has_active() && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    for (const auto& snapshot : manager->live_snapshots())
        if (snapshot.id == *id)
            return std::string(models::archive_state_text(snapshot.state)) + (snapshot.message ? " (" + *snapshot.message + ")" : "");
    return "no snapshot";
}

// Waits for the attempt to end (at most an hour) and answers its state and message.
std::string wait_for_end(const tasks::network_archive::NetworkArchiveManager& manager, const std::string& id)
{
    for (auto deadline = Clock::now() + 1h; manager.has_active() && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    auto views = manager.list_views();
    for (const auto& view : views.value())
        if (view.id == id)
            return view.state + (view.message ? " (" + *view.message + ")" : "");
    return "no view";
}

}  // namespace

int main()
{
    const char* wanted = std::getenv("KELVARIN_BENCH_NAS_FILES");
    const int files = wanted ? std::atoi(wanted) : 500;
    kelvarin::testing::StorageMachine machine;
    kelvarin::testing::TempDir samba_dir;
    // KELVARIN_BENCH_NAS_CLIENT=gvfs archives through GVfs's FUSE mount instead of smbnetfs.
    const char* client_name = std::getenv("KELVARIN_BENCH_NAS_CLIENT");
    const bool gvfs = client_name != nullptr && std::string_view(client_name) == "gvfs";
    kelvarin::testing::SambaShare share(samba_dir.path(), gvfs ? kelvarin::testing::SambaShare::Client::Gvfs
                                                               : kelvarin::testing::SambaShare::Client::Smbnetfs);
    if (!share.ready()) {
        std::fprintf(stderr, "no Samba share: %s\n", share.why_not().c_str());
        return 2;
    }
    machine.tree.add_mount(share.mount_point(), 0, 99, share.mount_type(), "smb");
    fs::create_directories(share.client_path() / "Archive");

    const auto source = machine.work / "婚礼";
    fs::create_directories(source);
    if (auto owned = core::create_project_root_ownership_with_id(source, kProjectId, kRootId); owned.is_error()) {
        std::fprintf(stderr, "project root: %s\n", owned.error().message().c_str());
        return 1;
    }
    const auto tree = make_project(source, files);

    kelvarin::testing::TempDir catalogue;
    store::Db db(store::init_db(catalogue / "data").value());
    {
        auto connection = db.lock().value();
        auto inserted = connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) VALUES (?1, '婚礼', '2026-01-01', ?2, "
            "'builtin-video', '视频', 'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?3, 'work-uuid', 'owned')",
            std::string(kProjectId), source.string(), std::string(kRootId));
        if (inserted.is_error()) {
            std::fprintf(stderr, "catalogue: %s\n", inserted.error().message().c_str());
            return 1;
        }
    }
    platform::FilesystemTypeOverride types({{machine.share, "cifs"}});
    const auto facts = machine.tree.facts();
    const tasks::ProjectStorage storage{&facts, &platform::real_filesystem_types()};
    if (auto volume = storage.volume_identity(source, "项目根目录"); !volume.is_error()) {
        auto connection = db.lock().value();
        (void)connection->execute("UPDATE projects SET root_volume_id = ?1", *volume);
    }
    tasks::ProjectOperationGate gate;
    tasks::UpdateInstallGate update_gate;
    tasks::network_archive::NetworkArchiveManager manager(
        db, gate, update_gate, tasks::network_archive::run_prepared, [&](const fs::path& from, const fs::path& to) {
            return tasks::network_archive::network_proof(from, to, types, machine.tree.facts());
        });

    std::printf("load: %.2f; %llu files, %.1f MB, to %s on a local smbd\n",
                [] { double load[1]{}; return getloadavg(load, 1) == 1 ? load[0] : 0.0; }(),
                static_cast<unsigned long long>(tree.files), static_cast<double>(tree.bytes) / 1e6,
                share.mount_type().c_str());

    auto start = Clock::now();
    auto id = manager.start({kProjectId, (share.client_path() / "Archive").string(), {}});
    if (id.is_error()) {
        std::fprintf(stderr, "start: %s\n", id.error().message().c_str());
        return 1;
    }
    auto state = wait_for_end(manager, *id);
    const double archive = seconds_since(start);
    std::printf("NAS archive to verified     %8.1f s  %6.1f ms/file  %s\n", archive, archive * 1000 / tree.files,
                state.c_str());

    start = Clock::now();
    auto again = manager.resume(*id);
    state = again.is_error() ? again.error().message() : wait_for_end(manager, *id);
    const double verify = seconds_since(start);
    std::printf("verified again              %8.1f s  %6.1f ms/file  %s\n", verify, verify * 1000 / tree.files,
                state.c_str());

    print_plain_copy("cp -r + sync", "cp -r '" + source.string() + "' '" + (share.client_path() / "cp-copy").string() + "'",
                     tree.files);

    start = Clock::now();
    state = archive_locally(db, gate, update_gate, storage, machine.internal);
    const double local = seconds_since(start);
    std::printf("local archive to verified   %8.1f s  %6.1f ms/file  %s\n", local, local * 1000 / tree.files, state.c_str());
    print_plain_copy("cp -r + sync, local", "cp -r '" + source.string() + "' '" + (machine.internal / "cp-copy").string() + "'",
                     tree.files);
    return 0;
}
