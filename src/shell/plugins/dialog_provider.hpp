#pragma once
// File and message dialogs for the page. The native provider comes with the window; without a
// display the headless provider answers every request with a clear error. Calls block until
// the user answers, so they are made from a worker thread, never from the main thread.

#include "result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelvarin::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

struct MessageDialogOptions {
    std::string message;
    std::optional<std::string> title;
    std::optional<std::string> kind;   // "info", "warning" or "error"
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // The chosen paths; empty when the user cancelled.
    virtual Result<std::vector<std::string>> open(const OpenDialogOptions& options) = 0;
    // The chosen path; nullopt when the user cancelled.
    virtual Result<std::optional<std::string>> save(const SaveDialogOptions& options) = 0;
    virtual Result<void> message(const MessageDialogOptions& options) = 0;
};

// The provider of a program without a display.
class HeadlessDialogs final : public DialogProvider {
public:
    Result<std::vector<std::string>> open(const OpenDialogOptions&) override;
    Result<std::optional<std::string>> save(const SaveDialogOptions&) override;
    Result<void> message(const MessageDialogOptions&) override;
};

}  // namespace kelvarin::shell
