/*
 * Fills a network plan with constant identities, paths and times, and computes the file digests
 * from short texts. sample_network_plan gets its two files from planned_file, which tests can also
 * call for files of their own.
 */
#include "network_plan_fixture.hpp"

#include "core/encoding/hashing.hpp"

#include <chrono>

namespace kelvarin::testing {

using namespace core::nas;

namespace {

core::Uuid uuid(std::string_view text) { return core::Uuid::parse(text).value(); }

}  // namespace

PlannedSource planned_file(std::string relative_path, std::string_view content)
{
    PlannedSource file;
    file.relative_path = std::move(relative_path);
    // Size and both digests come from the same content, so they agree; a test that wants a
    // mismatch has to change a field afterwards.
    file.digest = {content.size(), core::sha256_hex(content), core::xxh64(content)};
    file.mtime = SourceMtime{1767225600, 123456789};
    // The target time is the source time cut to steps of 100 nanoseconds: 123456789 becomes
    // 123456700.
    file.target_mtime = SourceMtime{1767225600, 123456700};
    return file;
}

NetworkPlan sample_network_plan()
{
    NetworkPlan plan;
    plan.binding.project_id = uuid("11111111-1111-4111-8111-111111111111");
    plan.binding.source_root_id = uuid("22222222-2222-4222-8222-222222222222");
    plan.binding.archive_root_id = uuid("33333333-3333-4333-8333-333333333333");
    plan.binding.target_volume_id = "smb-volume";
    plan.binding.attempt_id = uuid("44444444-4444-4444-8444-444444444444");
    plan.source_path = "/src/proj";
    plan.source_volume_id = "source-volume";
    plan.source_inode = 1001;
    plan.target_parent = "/nas/share";
    plan.target_parent_inode = 2002;
    auto started = core::SystemTime(std::chrono::seconds(1767225600));
    // The two creator times lie five seconds apart and share one offset of 28800 seconds; the
    // clock is not read.
    plan.creator = core::mhl::MhlCreator::create({started, 8 * 3600}, {started + std::chrono::seconds(5), 8 * 3600});
    plan.files = {planned_file("A001.MOV", "camera bytes"), planned_file("音频/场记 01.wav", "sound bytes")};
    return plan;
}

}  // namespace kelvarin::testing
