#pragma once
// A stand-in for logind on a private bus: it owns org.freedesktop.login1, refuses Inhibit (as a
// policy that forbids it would), and lists as inhibitors the processes whose ids a test's fake
// `systemd-inhibit` wrote, one a line, into `holders_file`. Made to `NeverAnswers`, it owns the
// name and answers no call at all, as a logind stuck after resume does.

#include <filesystem>
#include <memory>
#include <string>

namespace kelvarin::testing {

class FakeLogind {
public:
    enum class Answers { RefusesInhibit, NeverAnswers };

    FakeLogind(const std::string& bus_address, std::filesystem::path holders_file,
               Answers answers = Answers::RefusesInhibit);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kelvarin::testing
