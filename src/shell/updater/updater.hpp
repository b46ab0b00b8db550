#pragma once
// The updater: checks a release manifest for a newer version, downloads its package and checks
// the package's minisign signature against the public key of the program's configuration, and
// installs a verified package in place of the running executable. Nothing downloaded is ever
// installed or run unless its signature verifies.

#include "core/update/minisign.hpp"
#include "core/update/update_transport.hpp"
#include "shell/updater/downloaded_package.hpp"
#include "shell/updater/release_manifest.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvarin::shell {

// The largest package a download accepts: many times the program's size, while a feed that
// answers with endless data cannot fill the disk.
inline constexpr std::uint64_t kMaxUpdatePackageBytes = 512ull * 1024 * 1024;

// What every updater of this program shares.
struct UpdaterSettings {
    std::string public_key_base64;   // the configuration's minisign public key
    std::string current_version;     // the running program's version
    core::UpdateClientSettings client;   // test seams (a CA file) live here
    // Where a package is written while it downloads (a nameless file); empty: the system's
    // temporary directory.
    std::filesystem::path download_directory;
    std::uint64_t max_package_bytes = kMaxUpdatePackageBytes;
};

class Updater {
public:
    // An updater for the given manifest addresses: each request is limited to `request_timeout`
    // and `configure` sets the client's remaining settings. Fails when the public key is
    // missing or unreadable. An updater only used to download may be given no address.
    static Result<Updater> build(const UpdaterSettings& settings, std::vector<std::string> manifest_urls,
                                 std::chrono::seconds request_timeout,
                                 const std::function<core::UpdateClientSettings(core::UpdateClientSettings)>& configure);

    // Asks the manifest addresses in order until one answers: the update it offers this
    // platform, or none when it offers no newer version.
    Result<std::optional<UpdateDescription>> check() const;

    // Downloads the update's package (no total time limit: the request timeout applies only to
    // manifests) into a nameless file, reporting each chunk, then `on_body_end`, then verifies
    // the signature. A package longer than the settings' cap or than its announced length is
    // refused while it arrives. Answers the verified package.
    Result<DownloadedPackage> download(const UpdateDescription& update, const core::ChunkObserver& on_chunk,
                                       const std::function<void()>& on_body_end) const;

private:
    Updater() = default;
    core::MinisignPublicKey key_;
    std::string current_version_;
    std::vector<std::string> manifest_urls_;
    core::UpdateClientSettings manifest_client_;
    core::UpdateClientSettings package_client_;
    std::filesystem::path download_directory_;
    std::uint64_t max_package_bytes_ = kMaxUpdatePackageBytes;
};

}  // namespace kelvarin::shell
