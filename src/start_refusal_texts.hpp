#pragma once
// What a start that is refused tells the user, in the dialog and on the terminal, and what the
// terminal is told when it asks a busy program to quit. Nothing of the page has loaded then, or the
// page is not where the user looks, so these are written in the user's language by the program
// itself: the interface language the page last stored, else simplified Chinese.

#include "shell/single_instance.hpp"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kelvarin {

enum class StartRefusal {
    // An earlier build runs, or the guard that keeps the two apart could not be set up.
    EarlierBuildRunning,
    // The runtime folder's path leaves no room for the guard's socket name.
    RuntimeFolderTooLong,
};

struct StartRefusalText {
    std::string title;
    std::string text;
};

// `language` is "zh-CN", "zh-TW", "en" or "ja" (anything else reads as "zh-CN"); `folder` is the
// folder a refusal names.
StartRefusalText start_refusal_text(StartRefusal refusal, std::string_view language,
                                    const std::filesystem::path& folder = {});

// Why a later launch does not start: the running program holding this user's data neither answered
// it nor let go within the launch's patience. The way on depends on what the launch found.
StartRefusalText unanswered_holder_text(const shell::SingleInstance::Unanswered& holder, std::string_view language);

// Told while a later launch waits for the running program that cannot answer it now.
std::string busy_holder_notice(pid_t pid, std::string_view reason, std::chrono::seconds patience,
                               std::string_view language);

// Why the running program cannot answer a later launch now, as that launch tells it: it is quitting
// (or else its main thread does not answer), and the disks and shares it waits for.
std::string busy_reason_text(bool quitting, const std::vector<std::string>& stuck_storage, std::string_view language);

// Printed when Ctrl-C or SIGTERM asked the program to quit while its work must not be cut off: the
// program goes on, and the terminal is told why and how to stop it: in the dialog of its window,
// or of its page when it has none (`has_window` false).
std::string quit_refused_notice(std::string_view language, bool has_window);

// The interface language the page stored ("appLang" of settings.json) in the first of `data_directories`
// that holds one; "zh-CN" when none does. Reads only.
std::string stored_interface_language(std::initializer_list<std::filesystem::path> data_directories);

// The language of what a start tells the user: the one the page last stored for this build, else
// for the earlier build, whose page may have been the last one the user saw.
std::string launch_language(const std::filesystem::path& data_directory);

// The exit status of a start that was refused: a script or service that started the program must
// not read it as a run that ended well.
constexpr int kStartRefusedStatus = 1;

}  // namespace kelvarin
