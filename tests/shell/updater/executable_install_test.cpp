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

const std::string kNewProgram = std::string("\x7f" "ELF") + "new program";

TEST(ExecutableInstall, TheNewProgramTakesTheOldOnesPlaceWithItsPermissions)
{
    TempDir dir;
    const auto program = dir / "kelvarin";
    write_file(program, "\x7f" "ELF old program");
    ::chmod(program.c_str(), 0750);

    auto installed_program = shell::install_executable(program, kNewProgram);
    ASSERT_OK(installed_program);
    EXPECT_EQ(read_file(program), kNewProgram);
    struct stat installed {};
    ASSERT_EQ(::stat(program.c_str(), &installed), 0);
    EXPECT_EQ(installed.st_mode & 07777, 0750u);
    // The old program is kept until the new one has answered.
    EXPECT_EQ(installed_program->previous, dir / ".kelvarin.previous");
    EXPECT_EQ(read_file(installed_program->previous), "\x7f" "ELF old program");
    ASSERT_OK(shell::drop_previous(*installed_program));
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"kelvarin"});
}

// A package that passed every signature check can still be no program this machine starts.
TEST(ExecutableInstall, AProgramThatDoesNotAnswerIsReplacedByThePreviousOne)
{
    TempDir dir;
    const auto program = dir / "kelvarin";
    write_file(program, "\x7f" "ELF old program");
    ::chmod(program.c_str(), 0755);
    auto installed = shell::install_executable(program, kNewProgram);
    ASSERT_OK(installed);
    auto answered = shell::ensure_program_answers(program);
    ASSERT_TRUE(answered.is_error());
    EXPECT_TRUE(answered.error().message().starts_with("the new program cannot be started")) << answered.error().message();
    ASSERT_OK(shell::put_back_previous(*installed));
    EXPECT_EQ(read_file(program), "\x7f" "ELF old program");
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"kelvarin"});

    // A real program that starts but fails, or answers nothing, is refused too.
    EXPECT_ERROR_TEXT(shell::ensure_program_answers("/bin/false"), "the new program ended with status 1");
    write_file(dir / "silent", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "silent").c_str(), 0755);
    EXPECT_ERROR_TEXT(shell::ensure_program_answers(dir / "silent"), "the new program did not answer its version");
}

TEST(ExecutableInstall, ChangesNothingWhenItCannotInstall)
{
    TempDir dir;
    const auto program = dir / "kelvarin";
    write_file(program, "\x7f" "ELF old program");

    EXPECT_ERROR_TEXT(shell::install_executable(program, "#!/bin/sh\necho not a program"),
                      "the update package is not a program for this platform");
    // The program runs from a place it cannot write to (here: its "folder" is a file).
    EXPECT_TRUE(shell::install_executable(dir / "kelvarin" / "inner", kNewProgram).is_error());
    EXPECT_TRUE(shell::install_executable(dir / "missing" / "kelvarin", kNewProgram).is_error());
    std::filesystem::create_directory(dir / "folder");
    EXPECT_ERROR_TEXT(shell::install_executable(dir / "folder", kNewProgram),
                      "the program's executable is not a regular file");

    EXPECT_EQ(read_file(program), "\x7f" "ELF old program");
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"folder", "kelvarin"}));
}

TEST(ExecutableInstall, TheRestartedProgramGetsTheArgumentsAndNoInheritedDescriptors)
{
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0);   // without close-on-exec, as a careless open would leave it
    const auto check = "[ \"$0\" = restarted ] && [ ! -e /proc/self/fd/" + std::to_string(inherited[0]) + " ] && exit 7";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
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
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
