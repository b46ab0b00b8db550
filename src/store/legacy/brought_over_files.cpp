/*
 * Loads, queries, updates and saves a JSON object that maps file names to SHA-256 digests in hex.
 * Loading gives an empty record when the file cannot be used, so holds then answers false and the
 * caller has no digest to rely on. add changes memory alone and marks the record changed; save
 * writes it and leaves that mark set.
 */
#include "store/legacy/brought_over_files.hpp"

#include "core/encoding/hashing.hpp"
#include "core/encoding/json.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/atomic_replace.hpp"
#include "core/log.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>

namespace kelvarin::store::legacy {

namespace {

using platform::sys;

// Three names with a digest each; a larger file is not one this program wrote.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kDigestChunk = 64 * 1024;

}  // namespace

BroughtOverFiles BroughtOverFiles::read(int data)
{
    BroughtOverFiles record;
    // O_NOFOLLOW refuses a symbolic link under this name and O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    auto file = platform::open_at(data, kBroughtOverFileName.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.is_error())
        return record;
    // One byte past the limit is asked for, so that 65536 bytes pass and 65537 show the file is
    // too large.
    auto text = core::read_from_start(file->get(), kMaxRecordBytes + 1);
    if (text.has_value() && text->size() > kMaxRecordBytes)
        text = AppError::io(EFBIG);
    auto parsed = text.is_error() ? Result<core::Json>(text.error()) : core::parse_json_strict(*text);
    if (parsed.is_error() || !parsed->is_object()) {
        core::log_target("kelvarin_lib::store::legacy")
            ->warn("已迁移文件记录无法读取，按内容比较:{}", parsed.is_error() ? parsed.error().message() : "not an object");
        return record;
    }
    for (const auto& [name, digest] : parsed->items()) {
        if (digest.is_string())
            record.digests_.emplace(name, digest.get<std::string>());
    }
    return record;
}

bool BroughtOverFiles::holds(std::string_view name, std::string_view digest) const
{
    auto found = digests_.find(name);
    return found != digests_.end() && found->second == digest;
}

void BroughtOverFiles::add(const std::string& name, std::string digest)
{
    // A new name starts with an empty digest, so a real one differs and marks the change; adding
    // the same digest again does not.
    auto& kept = digests_[name];
    if (kept != digest) {
        kept = std::move(digest);
        changed_ = true;
    }
}

Result<void> BroughtOverFiles::save(const std::filesystem::path& data_directory) const
{
    core::OrderedJson json = core::OrderedJson::object();
    for (const auto& [name, digest] : digests_)
        json[name] = digest;
    return core::atomic_write_with_fixed_parent(data_directory / kBroughtOverFileName, core::to_pretty_json(json),
                                                "已迁移文件记录");
}

Result<std::string> digest_of_file(int fd)
{
    core::Sha256Stream digest;
    std::array<char, kDigestChunk> buffer{};
    for (off_t offset = 0;;) {
        auto got = TRY(platform::read_full_at(fd, buffer.data(), buffer.size(), offset));
        digest.update(std::string_view(buffer.data(), got));
        // A short read marks the end: 150000 bytes come as 65536, 65536 and 18928, and an exact
        // multiple of the chunk ends with a read of 0.
        if (got < buffer.size())
            return core::to_hex(digest.finish());
        offset += static_cast<off_t>(got);
    }
}

// A failed removal, as when the record is already gone, is ignored.
void remove_brought_over_record(int data) { (void)sys().unlinkat(data, kBroughtOverFileName.data(), 0); }

}  // namespace kelvarin::store::legacy
