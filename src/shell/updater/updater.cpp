/*
 * Finds an update through the manifest addresses and fetches its package. build() sets up the key
 * and two client settings, one for manifests and one for packages; check() then returns a
 * description that the caller hands to download(). Neither call changes the updater, and
 * download() returns a package only after its signature has verified.
 */
#include "shell/updater/updater.hpp"

namespace kelvarin::shell {

namespace {

// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

}  // namespace

Result<Updater> Updater::build(const UpdaterSettings& settings, std::vector<std::string> manifest_urls,
                               std::chrono::seconds request_timeout,
                               const std::function<core::UpdateClientSettings(core::UpdateClientSettings)>& configure)
{
    if (settings.public_key_base64.empty())
        return AppError::other("no public key is configured for updates");
    Updater updater;
    updater.key_ = TRY(core::read_minisign_public_key_base64(settings.public_key_base64));
    updater.current_version_ = settings.current_version;
    updater.manifest_urls_ = std::move(manifest_urls);
    updater.package_client_ = configure ? configure(settings.client) : settings.client;
    // Copied before the timeout is set below, so request_timeout limits manifest requests and
    // leaves the package client as configured.
    updater.manifest_client_ = updater.package_client_;
    updater.download_directory_ = settings.download_directory;
    updater.max_package_bytes_ = settings.max_package_bytes;
    updater.manifest_client_.request_timeout = request_timeout;
    return updater;
}

Result<std::optional<UpdateDescription>> Updater::check() const
{
    // This is the answer when the address list is empty; otherwise each failed request replaces
    // it, and the last failure is reported.
    std::optional<AppError> last_error = AppError::other("no update address is configured");
    for (const auto& url : manifest_urls_) {
        auto body = core::https_get(url, manifest_client_, {}, kMaxManifestBytes);
        if (body.is_error()) {
            last_error = body.release_error();
            continue;
        }
        // The first address that delivers a body decides: an unreadable manifest is returned as an
        // error, and the next address is not tried.
        return read_release_manifest(*body, current_version_);
    }
    return *last_error;
}

Result<DownloadedPackage> Updater::download(const UpdateDescription& update, const core::ChunkObserver& on_chunk,
                                            const std::function<void()>& on_body_end) const
{
    std::error_code ec;
    const auto directory = download_directory_.empty() ? std::filesystem::temp_directory_path(ec) : download_directory_;
    if (ec)
        return AppError::io(ec.value());
    auto package = TRY(DownloadedPackage::create(directory));
    const auto size = TRY(core::https_download(update.url, package_client_, package.fd(), on_chunk, max_package_bytes_));
    // Called before the signature check, so it marks the end of the transfer and not a verified
    // package.
    if (on_body_end)
        on_body_end();
    // Must come before the check, because bytes() is empty until the file is mapped. If either
    // step fails, the package is dropped on return and its nameless file goes with it.
    TRY(package.complete(static_cast<std::size_t>(size)));
    TRY(core::verify_minisign(key_, update.signature, package.bytes()));
    return package;
}

}  // namespace kelvarin::shell
