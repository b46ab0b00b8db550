/*
 * Lists, orders and reads back the numbered snapshot files of one directory, and gives the number
 * for the next. The order lives in the name: 20 decimal digits, optionally a dash and a UUID, then
 * ".json". A listing records each file's device and inode, and a later read compares what it opens
 * with them, so a read starts from a listed candidate. Listing is strict: an entry that is neither
 * a valid generation nor a companion that may be passed over fails the whole call, and with it the
 * choice of the next number.
 */
#include "core/project/project_snapshot_generations.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/appledouble.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

constexpr std::string_view kSuffix = ".json";
// The width of the largest 64-bit value, 18446744073709551615. With leading zeros to this width,
// names sort as text in the order of their numbers.
constexpr std::size_t kSequenceDigits = 20;
constexpr std::string_view kWriterLabel = "项目快照";

AppError snapshot_refusal(std::string_view label, std::string_view text) { return AppError::other(fmt::format("{}{}", label, text)); }

Result<struct stat> stat_of(int fd)
{
    struct stat info {};
    if (sys().fstat(fd, &info) != 0)
        return AppError::io(errno);
    return info;
}

bool newer(const ProjectSnapshotGenerationCandidate& a, const ProjectSnapshotGenerationCandidate& b)
{
    if (a.sequence != b.sequence)
        return a.sequence > b.sequence;
    // A plain name and names with a UUID can share a sequence; the name then decides, so the
    // result does not depend on directory order. After equal digits "." sorts above "-", so the
    // plain name counts as newer.
    return a.name > b.name;
}

}  // namespace

Result<std::uint64_t> project_snapshot_generation_sequence(std::string_view name, std::string_view label)
{
    if (name.size() < kSuffix.size() || !name.ends_with(kSuffix))
        return snapshot_refusal(label, "版本文件名无效");
    auto stem = name.substr(0, name.size() - kSuffix.size());
    auto dash = stem.find('-');
    // Split at the first dash only, so the UUID's own dashes stay in the token.
    auto digits = dash == std::string_view::npos ? stem : stem.substr(0, dash);
    if (digits.size() != kSequenceDigits)
        return snapshot_refusal(label, "版本序号无效");
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return snapshot_refusal(label, "版本序号无效");
    if (dash != std::string_view::npos && !parses_as_uuid(stem.substr(dash + 1)))
        return snapshot_refusal(label, "版本 token 无效");

    std::uint64_t sequence = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests sequence * 10 + digit > kMax without computing it, as that would wrap. With
        // sequence 1844674407370955161, digit 5 gives a bound of 1844674407370955161 and passes,
        // while digit 6 gives 1844674407370955160 and is refused.
        if (sequence > (kMax - digit) / 10)
            return snapshot_refusal(label, "版本序号无效");
        sequence = sequence * 10 + digit;
    }
    return sequence;
}

std::string project_snapshot_generation_name(std::uint64_t sequence) { return fmt::format("{:020}.json", sequence); }

// The answer points into `candidates`, so it is good only while that vector lives unchanged; an
// empty one gives null.
const ProjectSnapshotGenerationCandidate* newest_project_snapshot_generation(
    const std::vector<ProjectSnapshotGenerationCandidate>& candidates)
{
    const ProjectSnapshotGenerationCandidate* newest = nullptr;
    for (const auto& candidate : candidates)
        if (!newest || newer(candidate, *newest))
            newest = &candidate;
    return newest;
}

Result<std::vector<ProjectSnapshotGenerationCandidate>> ProjectSnapshotGenerations::candidates(
    std::string_view label) const
{
    TRY(directory_.revalidate());
    auto names = TRY(entry_names_at_guard(directory_.fd()));
    std::vector<ProjectSnapshotGenerationCandidate> found;
    for (const auto& name : names) {
        if (!is_valid_utf8(name))
            return snapshot_refusal(label, "版本文件名不是有效文本");

        // macOS leaves "._" companions beside files on volumes without extended attributes. One
        // is passed over only while the generation it belongs to exists and it is a well-formed
        // companion; otherwise it is judged as a name of its own below (and refused).
        if (name.size() > 2 && name.starts_with("._")) {
            auto generation = std::string_view(name).substr(2);
            if (project_snapshot_generation_sequence(generation, label).has_value()) {
                auto opened = open_file(generation, false, label);
                if (opened.has_value()) {
                    if (TRY(safe_appledouble_at_open_directory(directory_.fd(), name))) {
                        TRY(directory_.revalidate());
                        continue;
                    }
                } else if (opened.error().kind() != ErrorKind::Io || opened.error().os_error() != ENOENT) {
                    // Only a missing generation falls through to the refusal below; any other
                    // failure to open it ends the listing with that error.
                    return opened.release_error();
                }
            }
        }

        // A "._" name that got this far fails here: its digits part is 22 characters long, not 20.
        auto sequence = TRY(project_snapshot_generation_sequence(name, label));
        auto file = TRY(open_file(name, false, label));
        auto info = TRY(stat_of(file.get()));
        if (static_cast<std::uint64_t>(info.st_size) > kProjectSnapshotMaxBytes)
            return snapshot_refusal(label, "版本文件过大，已停止读取");
        // The descriptor closes with this turn of the loop; device and inode are what read() has
        // to recognise the file by.
        found.push_back({name, sequence, info.st_dev, info.st_ino});
    }
    TRY(directory_.revalidate());
    return found;
}

Result<std::uint64_t> ProjectSnapshotGenerations::next_sequence() const
{
    // Gaps are not refilled: after 1, 2 and 5 comes 6. Nothing is reserved either, so two callers
    // can get the same number; creating the same name through open_file then fails for the second.
    auto listed = TRY(candidates(kWriterLabel));
    const auto* newest = newest_project_snapshot_generation(listed);
    if (!newest)
        return std::uint64_t{1};
    // One more would wrap to 0, which sorts as the oldest.
    if (newest->sequence == std::numeric_limits<std::uint64_t>::max())
        return snapshot_refusal(kWriterLabel, "版本序号已经耗尽，已停止写入");
    return newest->sequence + 1;
}

Result<UniqueFd> ProjectSnapshotGenerations::open_file(std::string_view name, bool create, std::string_view label) const
{
    // The name must be a single component, since a slash or ".." would lead the open out of the
    // held directory.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos)
        return snapshot_refusal(label, "文件名无效");
    TRY(directory_.revalidate());
    // c_str() below would end at the null byte, and a different name from the one checked would be
    // opened.
    if (name.find('\0') != std::string_view::npos)
        return snapshot_refusal(label, "文件名含有空字节");

    // Non-blocking, so a FIFO in a generation's place cannot stall the open.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_RDWR | O_CREAT | O_EXCL : O_RDONLY);
    // With `create`, O_EXCL refuses a name that already exists, even as a symbolic link, so no
    // generation is overwritten. The mode 0600 matters only then.
    auto file = TRY(platform::open_at(directory_.fd(), std::string(name).c_str(), flags, 0600));
    if (!S_ISREG(TRY(stat_of(file.get())).st_mode))
        return snapshot_refusal(label, "不是安全的普通文件");
    TRY(directory_.revalidate());
    return file;
}

Result<std::string> ProjectSnapshotGenerations::read_open_file(int file, std::string_view label)
{
    auto info = TRY(stat_of(file));
    // Judged before reading, so an oversized file is refused without loading it.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kProjectSnapshotMaxBytes)
        return snapshot_refusal(label, "大小异常，已停止读取");
    // One byte more than the limit tells a file that grew meanwhile from one that fits.
    auto bytes = TRY(read_from_start(file, kProjectSnapshotMaxBytes + 1));
    if (bytes.size() > kProjectSnapshotMaxBytes)
        return snapshot_refusal(label, "过大，已停止读取");
    return bytes;
}

Result<std::string> ProjectSnapshotGenerations::read(const ProjectSnapshotGenerationCandidate& candidate,
                                                     std::string_view label) const
{
    auto first = TRY(open_file(candidate.name, false, label));
    auto first_identity = TRY(identity_of(first.get()));
    // A file put in place of the listed one since the listing has another identity. One rewritten
    // in place keeps its inode and passes, and its present bytes are what is read.
    if (first_identity != FileIdentity{candidate.device, candidate.inode})
        return snapshot_refusal(label, "版本文件在读取前被替换");
    auto bytes = TRY(read_open_file(first.get(), label));

    // A second open and read: a file swapped or rewritten while it was read must not be
    // returned as a mix of two versions.
    auto second = TRY(open_file(candidate.name, false, label));
    if (TRY(identity_of(second.get())) != first_identity)
        return snapshot_refusal(label, "版本文件在读取时被替换");
    // The same inode can still have been rewritten between the two reads, so the bytes are
    // compared too. Both copies are in memory at once, up to twice the size limit.
    if (TRY(read_open_file(second.get(), label)) != bytes)
        return snapshot_refusal(label, "版本文件在读取时被替换");
    TRY(directory_.revalidate());
    return bytes;
}

}  // namespace kelvarin::core
