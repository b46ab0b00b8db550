/*
 * Keeps a downloaded package in a file without a name and later shows it as read-only memory.
 * create() opens the file, the caller writes the body through fd(), and complete() maps it so that
 * bytes() can return it. With no name left in the folder, the data goes away once the descriptor
 * and the mapping are gone.
 */
#include "shell/updater/downloaded_package.hpp"

#include "core/encoding/uuid.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <utility>

namespace kelvarin::shell {

Result<DownloadedPackage> DownloadedPackage::create(const std::filesystem::path& directory)
{
    auto folder = TRY(platform::open_at(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto nameless = platform::open_at(folder.get(), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (nameless)
        return DownloadedPackage(nameless.release_value());
    // Just these three errors lead to the named file; another one, such as a denied permission,
    // goes back to the caller.
    const int error = nameless.error().os_error();
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
        return nameless.release_error();
    // No nameless files on this volume: a private name, dropped as soon as the file is open.
    const auto name = ".kelvarin-update-" + core::Uuid::random_v4().hyphenated();
    auto file = TRY(platform::open_at(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (platform::sys().unlinkat(folder.get(), name.c_str(), 0) != 0)
        return AppError::io(errno);
    return DownloadedPackage(std::move(file));
}

// The source gives up its mapping, so the two destructors cannot both unmap it.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : file_(std::move(other.file_)), map_(std::exchange(other.map_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

DownloadedPackage::~DownloadedPackage()
{
    if (map_)
        ::munmap(map_, size_);
}

Result<void> DownloadedPackage::complete(std::size_t size)
{
    // mmap refuses a length of zero, so an empty package stays unmapped and bytes() gives an empty
    // view.
    if (size == 0)
        return {};
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file_.get(), 0);
    if (map == MAP_FAILED)
        return AppError::io(errno);
    map_ = map;
    size_ = size;
    return {};
}

}  // namespace kelvarin::shell
