/*
 * Makes the data directory a real directory with mode 0700, then takes group and other access from
 * the files directly in it and in its logs folder. Trouble with the directory is returned as an
 * error, while a file that cannot be tightened is passed over.
 */
#include "shell/private_data_directory.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::shell {

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

// Takes group and other access away from the regular files directly in `directory`; symbolic
// links are left alone (their mode is not theirs).
void tighten_files_in(const std::filesystem::path& directory)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & kOthersBits) != 0)
            ::chmod(it->path().c_str(), info.st_mode & 07700);
    }
}

}  // namespace

Result<void> make_data_directory_private(const std::filesystem::path& data_directory)
{
    std::error_code ec;
    std::filesystem::create_directories(data_directory.parent_path(), ec);
    if (ec)
        return AppError::io(ec.value());
    // An existing entry of any kind gives EEXIST and goes on to the checks below.
    if (::mkdir(data_directory.c_str(), 0700) != 0 && errno != EEXIST)
        return AppError::io(errno);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the directory's place ends in ENOTDIR.
    if (::lstat(data_directory.c_str(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISDIR(info.st_mode))
        return AppError::io(ENOTDIR);
    // The mask takes in the set-id and sticky bits too, so 02700 is reset like 0755.
    if ((info.st_mode & 07777) != 0700 && info.st_uid == ::getuid() && ::chmod(data_directory.c_str(), 0700) != 0)
        return AppError::io(errno);
    tighten_data_files(data_directory);
    return {};
}

void tighten_data_files(const std::filesystem::path& data_directory)
{
    tighten_files_in(data_directory);
    tighten_files_in(data_directory / "logs");
}

}  // namespace kelvarin::shell
