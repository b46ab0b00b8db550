#pragma once
// Opens addresses in the system browser and shows files in the file manager. Which addresses
// may be opened is decided before this is called (the capability's URL scope).

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::shell {

class Opener {
public:
    virtual ~Opener() = default;
    virtual Result<void> open_url(std::string_view url) = 0;
    // Shows `path` selected in its folder.
    virtual Result<void> reveal(const std::filesystem::path& path) = 0;
};

// The refusal of a reveal where nothing can show a file: no file manager service and no display.
AppError no_file_manager_error();

// xdg-open for addresses; the desktop's file manager service (or xdg-open on the parent folder
// where none runs, while there is a display) for files. Programs are started directly, never
// through a shell.
class SystemOpener final : public Opener {
public:
    Result<void> open_url(std::string_view url) override;
    Result<void> reveal(const std::filesystem::path& path) override;
};

}  // namespace kelvarin::shell
