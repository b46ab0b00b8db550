#pragma once
// An update package on its way from the network to the installer. It is written into a file
// that has no name (or loses its name at once where the volume cannot make nameless files), so
// a download that fails, is refused or is interrupted by a crash leaves nothing behind, and the
// package never has to fit in memory: once complete, the file is mapped read-only for the
// signature check and the install.

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kelvarin::shell {

class DownloadedPackage {
public:
    // A new empty package file in `directory`.
    static Result<DownloadedPackage> create(const std::filesystem::path& directory);

    DownloadedPackage(DownloadedPackage&& other) noexcept;
    DownloadedPackage& operator=(DownloadedPackage&&) = delete;
    DownloadedPackage(const DownloadedPackage&) = delete;
    ~DownloadedPackage();

    // Where the download writes the body.
    int fd() const { return file_.get(); }
    // Maps the `size` bytes written so far; the package is read-only from here on.
    Result<void> complete(std::size_t size);
    // The whole package, once complete.
    std::string_view bytes() const { return {static_cast<const char*>(map_), size_}; }

private:
    explicit DownloadedPackage(platform::UniqueFd file) : file_(std::move(file)) {}
    platform::UniqueFd file_;
    void* map_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kelvarin::shell
