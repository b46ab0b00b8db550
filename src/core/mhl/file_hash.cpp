/*
 * Computes a file's xxHash64 by streaming it through one reused block, so memory use does not grow
 * with the file. The path variant only opens the file and hands the descriptor on.
 */
#include "core/mhl/file_hash.hpp"

#include "core/encoding/hashing.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>

namespace kelvarin::core::mhl {

namespace {
constexpr std::size_t kHashBlock = 1024 * 1024;
}

Result<std::uint64_t> xxh64_of_reader(platform::UniqueFd file)
{
    // Not zeroed: a small file would pay for clearing the whole block it never fills.
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kHashBlock);
    Xxh64Stream hash;
    for (;;) {
        ssize_t got = platform::sys().read(file.get(), buffer.get(), kHashBlock);
        if (got < 0)
            return AppError::io(errno);
        if (got == 0)
            return hash.digest();
        // A short read is normal and hashes just the bytes received; only a count of 0 ends the
        // loop.
        hash.update(std::span(buffer.get(), static_cast<std::size_t>(got)));
    }
}

Result<std::uint64_t> xxh64_of_file(const std::filesystem::path& path)
{
    auto file = TRY(platform::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
    return xxh64_of_reader(std::move(file));
}

}  // namespace kelvarin::core::mhl
