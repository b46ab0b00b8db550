// The cleanup of an archived project's local copy, for a small-file project against a clip project
// of the same total size: each project is made on the internal disk, archived to an external disk
// (not timed), then cleaned up through the command the user calls, which proves file by file that
// the archive holds the folder before the folder goes to the Trash. Each row prints the cleanup's
// wall time, its CPU time (user + system, from getrusage) and the CPU per file.
//
// The disks are folders of one temporary directory presented as USB disks through the disk-facts
// seam (the project on the disk of the test home, so its Trash takes it), and the Trash is a test home's, so the build needs the test support.
//   bench_cleanup [small files]   default: KELVARIN_BENCH_SMALL_FILES, else 20000 files of 16 KiB;
//                                 the clip project holds the same bytes in 1 GiB-or-smaller clips
// KELVARIN_BENCH_CLEANUP_ONLY=small|clips runs one row (say, under strace -f -c).

#include "commands/archive/archive.hpp"
#include "commands/project/project_cleanup.hpp"
#include "core/device/storage_fixture.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "store/catalogue/sqlite.hpp"
#include "support/test_support.hpp"
#include "support/test_trash.hpp"
#include "tasks/archive/archive_manager.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/project/project_storage.hpp"
#include "tasks/update_gate.hpp"

#include <chrono>
#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace fs = std::filesystem;
using namespace kelvarin;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSmallFileBytes = 16 * 1024;
constexpr std::uint64_t kClipBytes = 1ULL << 30;

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `count` files of `size` bytes, 500 to a folder, each of its own bytes.
void make_files(const fs::path& root, std::uint64_t count, std::uint64_t size)
{
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::size_t at = 0; at < bytes.size(); at += 4096)
            bytes[at] = static_cast<char>(i * 31 + at / 4096);
        const auto folder = root / fmt::format("DCIM/{:03}", i / 500);
        fs::create_directories(folder);
        kelvarin::testing::write_file(folder / fmt::format("IMG_{:05}.JPG", i), bytes);
    }
}

// One project on the internal disk (the one the test home and its Trash are on), archived to the
// external work disk, then cleaned up; prints its row.
void run_row(const char* label, std::uint64_t files, std::uint64_t size, std::uint64_t last_size)
{
    kelvarin::testing::StorageMachine machine;
    const std::string id = fmt::format("11111111-1111-4111-8111-{:012}", files);
    const std::string root_id = fmt::format("22222222-2222-4222-8222-{:012}", files);
    const auto root = machine.internal / label;
    fs::create_directories(root);
    if (auto owned = core::create_project_root_ownership_with_id(root, id, root_id); owned.is_error()) {
        std::fprintf(stderr, "project root: %s\n", owned.error().message().c_str());
        std::exit(1);
    }
    make_files(root, files - 1, size);
    make_files(root / "last", 1, last_size);

    kelvarin::testing::TempDir catalogue;
    store::Db db(store::init_db(catalogue / "data").value());
    const auto facts = machine.tree.facts();
    const tasks::ProjectStorage storage{&facts, &platform::real_filesystem_types()};
    {
        auto connection = db.lock().value();
        auto volume = storage.volume_identity(root, "项目根目录");
        auto inserted = connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) VALUES (?1, ?2, '2026-01-01', ?3, "
            "'builtin-video', '视频', 'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?4, ?5, 'owned')",
            id, std::string(label), root.string(), root_id, volume.is_error() ? std::string() : *volume);
        if (volume.is_error() || inserted.is_error()) {
            std::fprintf(stderr, "catalogue: %s\n",
                         (volume.is_error() ? volume.error() : inserted.error()).message().c_str());
            std::exit(1);
        }
    }
    tasks::ProjectOperationGate gate;
    tasks::UpdateInstallGate update_gate;
    {
        auto manager = tasks::archive::ArchiveManager::create([](std::string_view, const core::OrderedJson&) {}, db, gate);
        auto started = commands::start_archive(update_gate, *manager, {id, machine.work.string(), {}}, storage);
        if (started.is_error()) {
            std::fprintf(stderr, "archive: %s\n", started.error().message().c_str());
            std::exit(1);
        }
        for (auto deadline = Clock::now() + 2h; manager->has_active() && Clock::now() < deadline;)
            std::this_thread::sleep_for(20ms);
    }

    // A project is cleaned up days after its archive, never seconds: a file changed in the last
    // seconds before a proof is read again at each later proof of the same cleanup.
    std::this_thread::sleep_for(4s);

    commands::ProjectRemovalVolumes volumes;
    volumes.storage = storage;
    volumes.release.persistent_volume_identity = [storage](const fs::path& path, std::string_view what) {
        return storage.volume_identity(path, what);
    };
    volumes.release.path_requires_volume_identity = [](const fs::path&) { return false; };
    volumes.release.mount_available_for_path = [](const fs::path&) { return true; };

    std::fprintf(stderr, "%s archived, cleaning up\n", label);   // also where a trace of the cleanup starts
    const auto cpu_before = cpu_seconds();
    const auto start = Clock::now();
    auto cleaned = commands::cleanup_project(gate, db, id, volumes);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    const double bytes = static_cast<double>((files - 1) * size + last_size);
    std::printf("cleanup, %-6s %6llu files %8.1f MB  %7.2f s wall  %7.2f s CPU  %7.1f µs CPU/file  %s\n", label,
                static_cast<unsigned long long>(files), bytes / 1e6, wall, cpu, cpu * 1e6 / static_cast<double>(files),
                cleaned.is_error() ? cleaned.error().message().c_str() : "ok");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!kelvarin::testing::TestTrash::instance().usable()) {
        std::fprintf(stderr, "no test Trash\n");
        return 2;
    }
    const char* env_files = std::getenv("KELVARIN_BENCH_SMALL_FILES");
    const auto files = static_cast<std::uint64_t>(argc > 1 ? std::atoll(argv[1]) : env_files ? std::atoll(env_files) : 20000);
    if (files < 2) {
        std::fprintf(stderr, "at least 2 files\n");
        return 2;
    }
    const std::string only = std::getenv("KELVARIN_BENCH_CLEANUP_ONLY") ? std::getenv("KELVARIN_BENCH_CLEANUP_ONLY") : "";
    std::printf("load: %.2f\n", [] { double load[1]{}; return getloadavg(load, 1) == 1 ? load[0] : 0.0; }());
    const std::uint64_t total = files * kSmallFileBytes;
    if (only.empty() || only == "small")
        run_row("small", files, kSmallFileBytes, kSmallFileBytes);
    if (only.empty() || only == "clips") {
        const std::uint64_t clips = (total + kClipBytes - 1) / kClipBytes + 1;
        const std::uint64_t each = total / clips;
        run_row("clips", clips, each, total - each * (clips - 1));
    }
    return 0;
}
