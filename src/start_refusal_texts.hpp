#pragma once
// What a start that is refused tells the user, in the dialog and on the terminal. Nothing of the
// page has loaded then, so these are written in the user's language by the program itself: the
// interface language the page last stored, else simplified Chinese.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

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

// The interface language the page stored ("appLang" of settings.json) in the first of `data_directories`
// that holds one; "zh-CN" when none does. Reads only.
std::string stored_interface_language(std::initializer_list<std::filesystem::path> data_directories);

}  // namespace kelvarin
