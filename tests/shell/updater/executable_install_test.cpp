/*
 * Installs programs into temporary directories and restarts one in a forked child, checking what
 * is really left on disk or returned as exit status. The install tests lay down an old program,
 * call the installer with a callback that tries the candidate, and then compare the program's
 * bytes and the directory's entries. The first callback accepts and records its candidate, while
 * the later tests pass the real check that starts the candidate. Comparing the whole listing
 * catches temporary files that a success or a refusal leaves behind.
 */
#include "shell/updater/executable_install.hpp"

#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin;
using kelvarin::testing::entries_of;
using kelvarin::testing::read_file;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

// The literal is split after \x7f because a hex escape takes every hex digit that follows, and the
// E of ELF is one. The bytes begin like an ELF file but hold no valid header, so they pass for a
// program until something tries to start them.
const std::string kNewProgram = std::string("\x7f" "ELF") + "new program";

TEST(ExecutableInstall, TheNewProgramTakesTheOldOnesPlaceWithItsPermissionsOnceItAnswered)
{
    TempDir dir;
    const auto program = dir / "kelvarin";
    write_file(program, "\x7f" "ELF old program");
    ::chmod(program.c_str(), 0750);

    // What an install killed during its trial left, beside a name that only looks alike.
    const std::string leftover = ".kelvarin.update-0f8fad5b-d9cb-469f-a165-70867728950e";
    write_file(dir / leftover, "\x7f" "ELF half a program");
    write_file(dir / ".kelvarin.update-mine", "not ours");

    std::vector<std::string> tried;
    ASSERT_OK(shell::install_executable(program, kNewProgram, [&](const std::filesystem::path& candidate) {
        // Tried beside the old program, which is still in place.
        EXPECT_EQ(candidate.parent_path(), dir.path());
        EXPECT_EQ(read_file(program), "\x7f" "ELF old program");
        // The candidate is read inside the callback, because its temporary name no longer exists
        // once the install returns.
        tried.push_back(read_file(candidate));
        return Result<void>();
    }));
    // One entry with the full bytes shows that the trial ran once and only after the candidate was
    // completely written.
    EXPECT_EQ(tried, std::vector<std::string>{std::string(kNewProgram)});
    EXPECT_EQ(read_file(program), kNewProgram);
    struct stat installed {};
    ASSERT_EQ(::stat(program.c_str(), &installed), 0);
    // The mask drops the file type and keeps the permission bits. 0750 is unlike the usual default
    // modes, so a match means the mode was taken over from the old program.
    EXPECT_EQ(installed.st_mode & 07777, 0750u);
    // The leftover with the full identifier is gone, while the name that only shares its prefix is
    // kept.
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{".kelvarin.update-mine", "kelvarin"}));
}

// A package that passed every signature check can still be no program this machine starts.
TEST(ExecutableInstall, AProgramThatDoesNotAnswerNeverTakesTheOldOnesPlace)
{
    TempDir dir;
    const auto program = dir / "kelvarin";
    write_file(program, "\x7f" "ELF old program");
    ::chmod(program.c_str(), 0755);
    auto installed = shell::install_executable(program, kNewProgram, shell::ensure_program_answers);
    ASSERT_TRUE(installed.is_error());
    // Only the beginning and the end of the message are fixed; the cause between them is left
    // open.
    EXPECT_TRUE(installed.error().message().starts_with("the new program cannot be started")) << installed.error().message();
    EXPECT_TRUE(installed.error().message().ends_with("; the previous program stays in place")) << installed.error().message();
    EXPECT_EQ(read_file(program), "\x7f" "ELF old program");
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"kelvarin"});

    // A real program that starts but fails, or answers nothing, is refused too.
    EXPECT_ERROR_TEXT(shell::ensure_program_answers("/bin/false"), "the new program ended with status 1");
    write_file(dir / "silent", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "silent").c_str(), 0755);
    // The script ends with status 0 but prints nothing, so a successful exit alone does not count
    // as an answer.
    EXPECT_ERROR_TEXT(shell::ensure_program_answers(dir / "silent"), "the new program did not answer its version");
}

TEST(ExecutableInstall, ChangesNothingWhenItCannotInstall)
{
    TempDir dir;
    const auto program = dir / "kelvarin";
    write_file(program, "\x7f" "ELF old program");

    // This script could run and would print something, so the refusal comes from its first bytes
    // and not from a trial.
    EXPECT_ERROR_TEXT(shell::install_executable(program, "#!/bin/sh\necho not a program", shell::ensure_program_answers),
                      "the update package is not a program for this platform");
    // The program runs from a place it cannot write to (here: its "folder" is a file).
    EXPECT_TRUE(shell::install_executable(dir / "kelvarin" / "inner", kNewProgram, shell::ensure_program_answers).is_error());
    EXPECT_TRUE(shell::install_executable(dir / "missing" / "kelvarin", kNewProgram, shell::ensure_program_answers).is_error());
    std::filesystem::create_directory(dir / "folder");
    EXPECT_ERROR_TEXT(shell::install_executable(dir / "folder", kNewProgram, shell::ensure_program_answers),
                      "the program's executable is not a regular file");

    EXPECT_EQ(read_file(program), "\x7f" "ELF old program");
    // The refused installs leave no candidate behind, and the absent parent directory "missing"
    // was not created either.
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"folder", "kelvarin"}));
}

TEST(ExecutableInstall, TheRestartedProgramGetsTheArgumentsAndNoInheritedDescriptors)
{
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0);   // without close-on-exec, as a careless open would leave it
    // With sh -c, the first argument after the command becomes $0, which proves that the arguments
    // arrived. The shell exits with 7 only if that holds and the pipe's read end is closed; if
    // either test fails, the chain ends with status 1.
    const auto check = "[ \"$0\" = restarted ] && [ ! -e /proc/self/fd/" + std::to_string(inherited[0]) + " ] && exit 7";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reaches _exit only if exec_restart returns, and 99 tells that apart from the
    // shell's 1 and 7. Using _exit also keeps the copied test process from running the parent's
    // exit handlers.
    if (child == 0) {
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(check.c_str()),
                        const_cast<char*>("restarted"), nullptr};
        (void)shell::exec_restart("/bin/sh", argv);
        ::_exit(99);
    }
    ::close(inherited[0]);
    ::close(inherited[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this must hold before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
