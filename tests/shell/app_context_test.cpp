/*
 * Checks that building the application context on its own thread either succeeds or ends the
 * process in a fixed way, and that the configuration carries the expected identity, window sizes
 * and permissions. A failing build takes the whole process down, so those tests fork a child, run
 * the builder there and judge it by exit status and captured standard error. The configuration
 * test needs no child: it calls build_app_config directly and puts a table of commands and one of
 * addresses to the capability.
 */
#include "shell/app_context.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin::shell;

namespace {

// Runs `builder` through the context thread in a child process; answers its exit status and
// what it wrote to standard error.
std::pair<int, std::string> build_in_child(AppContext (*builder)())
{
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    pid_t child = fork();
    if (child == 0) {
        // Standard error must point at the pipe before the build starts, or a failure message
        // would miss the parent.
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        auto context = build_context_on_large_stack(builder);
        // _exit skips the exit handlers and static destructors inherited from the test runner.
        // Status 2 marks a build that returned with an empty identifier.
        _exit(context.config.identifier.empty() ? 2 : 0);
    }
    // read reports end of file only once no write end is open, so with this copy left open the
    // loop below would not end.
    close(err[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    // Waiting comes after draining: a child that writes more than the pipe holds would block and
    // not exit.
    waitpid(child, &status, 0);
    // A child killed by a signal, as by a stack overflow, gives -1, which neither test accepts.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

AppContext failing_builder() { throw std::logic_error("version text did not parse"); }

// Uses far more stack than a default 8 MiB-limited main thread would spare after start-up,
// but fits in the context thread's own 8 MiB.
AppContext deep_builder()
{
    // 6 of the thread's 8 MiB go here, leaving about 2 MiB for build_app_context. The volatile
    // writes at both ends keep the array from being optimised away.
    volatile char scratch[6 * 1024 * 1024];
    scratch[0] = 1;
    scratch[sizeof scratch - 1] = scratch[0];
    return build_app_context();
}

TEST(AppContext, AFailingConfigurationEndsTheProcessWith101)
{
    auto [status, error] = build_in_child(failing_builder);
    EXPECT_EQ(status, 101);
    EXPECT_NE(error.find("the generated application context panicked during creation: version text did not parse"),
              std::string::npos)
        << error;
}

TEST(AppContext, BuildsTheConfigurationOnItsOwnLargeStack)
{
    auto [status, error] = build_in_child(deep_builder);
    EXPECT_EQ(status, 0) << error;
}

TEST(AppConfig, CarriesTheIdentityWindowAndCapability)
{
    auto config = build_app_config();
    EXPECT_EQ(config.identifier, "com.kelvarin.desktop");
    EXPECT_EQ(config.product_name, "凯林");
    EXPECT_EQ(config.version, "0.2.2");
    EXPECT_EQ(config.main_window.label, "main");
    EXPECT_EQ(config.main_window.title, "凯林");
    EXPECT_EQ(config.main_window.width, 1280);
    EXPECT_EQ(config.main_window.height, 820);
    EXPECT_EQ(config.main_window.min_width, 980);
    EXPECT_EQ(config.main_window.min_height, 660);

    const auto& capability = config.capability;
    struct Case {
        std::string_view window;
        std::string_view command;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "plugin:window|start_dragging", true}, {"main", "plugin:window|close", false},
        {"main", "plugin:window|set_size", false},      {"main", "plugin:store|set", true},
        {"main", "plugin:dialog|open", true},           {"main", "plugin:dialog|ask", false},
        {"main", "plugin:updater|check", false},        {"main", "plugin:log|log", false},
        {"main", "plugin:window-state|save_window_state", false},
        {"main", "plugin:opener|open_path", false},     {"main", "plugin:app|version", true},
        {"other", "plugin:app|version", false},         {"main", "list_projects", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capability.allows(c.window, c.command), c.allowed) << c.window << " " << c.command;

    // Dot segments count as resolved: "issues/./new" is "issues/new" and passes, while four ".."
    // after "issues/new" climb to the root and end in "/other/repo/issues/new", which is refused.
    // The guide address must match without a query; the issue form may have one.
    const std::pair<std::string_view, bool> urls[] = {
        {"https://kelvarin.app/guides/connect-nas/", true},
        {"https://kelvarin.app/guides/connect-nas/?x=1", false},
        {"https://kelvarin.app/pricing/", false},
        {"https://github.com/kelvarin/kelvarin/issues/new?title=a&body=b", true},
        {"https://github.com/kelvarin/kelvarin/issues/new", true},
        {"https://github.com/kelvarin/kelvarin/issues/new?", true},
        {"https://github.com/kelvarin/kelvarin/issues/./new?title=a", true},
        {"https://github.com/kelvarin/kelvarin/issues/new/../../../../other/repo/issues/new", false},
        {"https://github.com/kelvarin/kelvarin/issues/new/%2e%2e/%2E%2E/settings", false},
        {"https://github.com/kelvarin/kelvarin/issues/newer", false},
        {"https://github.com/kelvarin/kelvarin/issues/new/extra", false},
        {"https://github.com/kelvarin/kelvarin/issues/new#x", false},
        {"https://github.com/kelvarin/kelvarin/issues/new?title=a b", false},
        {"https://github.com/kelvarin/kelvarin/issues/new?title=\n", false},
        {"https://github.com/kelvarin/kelvarin/issues/new\\..", false},
        {"https://github.com.evil.example/kelvarin/kelvarin/issues/new", false},
        {"https://user@github.com/kelvarin/kelvarin/issues/new", false},
        {"https://github.com:444/kelvarin/kelvarin/issues/new", false},
        {"http://github.com/kelvarin/kelvarin/issues/new", false},
        {"mailto:someone@example.com", false},
        {"https://example.com/", false},
    };
    for (auto [url, allowed] : urls)
        EXPECT_EQ(capability.url_in_scope(url), allowed) << url;
}

}  // namespace
