#include "shell/updater/executable_install.hpp"

#include "core/encoding/uuid.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/child_process.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvarin::shell {

namespace {

constexpr std::string_view kElfMagic = "\x7f" "ELF";
// A program that starts answers "--version" at once; this is patience for a loaded machine.
constexpr auto kAnswerPatience = std::chrono::seconds(30);

AppError failed(std::string_view what, int errnum)
{
    return AppError::io(errnum, std::string(what) + ": " + AppError::io(errnum).details());
}

std::string update_temporary_prefix(const std::string& name) { return "." + name + ".update-"; }

// An install killed while it wrote or tried the new program leaves it under its temporary name for
// good; the next install takes such leftovers away, and only names of exactly that form. Installs
// never overlap: one instance runs, and it installs one update at a time.
void remove_stale_update_temporaries(int folder, const std::string& name)
{
    auto names = core::entry_names_at_guard(folder);
    if (names.is_error())
        return;   // only tidying: the install itself reports what matters
    const auto prefix = update_temporary_prefix(name);
    for (const auto& entry : *names) {
        if (!entry.starts_with(prefix) || core::Uuid::parse(std::string_view(entry).substr(prefix.size())).is_error())
            continue;
        struct stat info {};
        if (platform::sys().fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            (void)platform::sys().unlinkat(folder, entry.c_str(), 0);
    }
}

}  // namespace

Result<std::filesystem::path> running_executable()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return AppError::io(ec.value(), "the program's executable cannot be found: " + ec.message());
    // The kernel marks an executable that was unlinked or replaced since the program started.
    if (path.string().ends_with(" (deleted)"))
        return AppError::other("the program's executable was removed or replaced while it ran");
    return path;
}

Result<void> install_executable(const std::filesystem::path& executable, std::string_view package,
                                const ProgramTrial& trial)
{
    if (!package.starts_with(kElfMagic))
        return AppError::other("the update package is not a program for this platform");
    if (!executable.has_filename() || !executable.has_parent_path())
        return AppError::other("the program's executable path has no folder");
    const auto name = executable.filename().string();

    auto folder = TRY(platform::open_at(AT_FDCWD, executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat old_file {};
    if (platform::sys().fstatat(folder.get(), name.c_str(), &old_file, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("the program's executable cannot be read", errno);
    if (!S_ISREG(old_file.st_mode))
        return AppError::other("the program's executable is not a regular file");

    remove_stale_update_temporaries(folder.get(), name);
    const auto temporary = update_temporary_prefix(name) + core::Uuid::random_v4().hyphenated();
    auto created = platform::open_at(folder.get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (created.is_error())
        return AppError::io(created.error().os_error(), "the program's folder is not writable: " +
                                                           created.error().message());
    auto file = created.release_value();
    auto written = [&]() -> Result<void> {
        TRY(platform::write_all(file.get(), package));
        // The new program gets the permission bits of the one it replaces, never set-id bits.
        if (::fchmod(file.get(), old_file.st_mode & 0777) != 0)
            return failed("the new executable's permissions cannot be set", errno);
        TRY(platform::full_sync(file.get()));
        if (::close(file.release()) != 0)
            return failed("the new executable cannot be closed", errno);
        // Tried where it will run, before anything of the old program changes.
        if (auto answered = trial(executable.parent_path() / temporary); answered.is_error())
            return AppError::other(answered.error().message() + "; the previous program stays in place");
        // The replace: the path goes from the old program to the complete new one in one step.
        if (platform::sys().renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(), 0) != 0)
            return failed("the new executable cannot take the old one's place", errno);
        return {};
    }();
    if (written.is_error()) {
        (void)platform::sys().unlinkat(folder.get(), temporary.c_str(), 0);
        return written.error();
    }
    // The rename is durable only once the folder is flushed; a crash before that leaves the old
    // program, which is still a working one.
    return platform::full_sync(folder.get());
}

Result<void> ensure_program_answers(const std::filesystem::path& executable)
{
    auto run = platform::run_child({executable.string(), "--version"}, kAnswerPatience);
    if (run.is_error())
        return AppError::other("the new program cannot be started: " + run.error().message());
    if (run->timed_out)
        return AppError::other("the new program did not answer in time");
    if (run->exit_code != 0)
        return AppError::other("the new program ended with status " + std::to_string(run->exit_code));
    auto answer = std::string_view(run->standard_output);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.remove_suffix(1);
    if (answer.empty())
        return AppError::other("the new program did not answer its version");
    return {};
}

AppError exec_restart(const std::filesystem::path& executable, char** argv)
{
    // Every descriptor above the standard three closes on exec: the new program opens its own
    // catalogue, sockets and logs.
    (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execv(executable.c_str(), argv);
    return failed("the program cannot be restarted", errno);
}

}  // namespace kelvarin::shell
