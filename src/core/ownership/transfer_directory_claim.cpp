#include "core/ownership/transfer_directory_claim.hpp"

#include "core/fs/bounded_xattr.hpp"
#include "core/fs/durability.hpp"
#include "platform/files/file_calls.hpp"

#include <cerrno>

namespace kelvarin::core {

namespace {

// Tokens are 1 to 128 bytes; a stored value of this size or more cannot be a claim of ours.
constexpr std::size_t kTokenLimit = 129;

Result<void> make_durable(const StableDirectoryGuard& guard, ClaimFlush flush, ClaimPathProof proof)
{
    if (proof != ClaimPathProof::ByCaller)
        TRY(require_supported_storage_protocol(guard.fd(), guard.filesystem_types()));
    if (flush == ClaimFlush::Now)
        TRY(full_sync(guard.fd()));
    return proof != ClaimPathProof::ByCaller ? guard.revalidate() : Result<void>{};
}

}  // namespace

Result<bool> verify_transfer_directory_claim(int dir, std::string_view token)
{
    auto claim = TRY(read_bounded_xattr(dir, kTransferDirectoryClaimAttribute, kTokenLimit));
    switch (claim.state) {
    case BoundedXattr::State::Absent:
        return false;
    case BoundedXattr::State::TooLarge:
        return AppError::other("传输目录归属标记异常过大");
    case BoundedXattr::State::Present:
        break;
    }
    if (claim.value != token)
        return AppError::other("传输目录归属标记与任务记录不匹配");
    return true;
}

Result<void> install_transfer_directory_claim(const StableDirectoryGuard& guard, std::string_view token,
                                              ClaimFlush flush, ClaimPathProof proof)
{
    if (token.empty() || token.size() >= kTokenLimit)
        return AppError::other("传输目录归属令牌无效");
    if (proof == ClaimPathProof::First)
        TRY(guard.revalidate());
    auto created = platform::set_xattr(guard.fd(), kTransferDirectoryClaimAttribute, token, platform::XattrMode::Create);
    if (created.is_error()) {
        if (created.error().os_error() != EEXIST)
            return created.release_error();
        // Someone claimed it first: only our own earlier claim is accepted. A claim that vanished
        // meanwhile is not retried, the race is reported.
        if (!TRY(verify_transfer_directory_claim(guard.fd(), token)))
            return created.release_error();
    }
    // An exclusive create that succeeded put exactly this token there, where no mark was: reading
    // it back tells nothing more. A mark found already there was read just above.
    return make_durable(guard, flush, proof);
}

Result<void> remove_transfer_directory_claim(const StableDirectoryGuard& guard, std::string_view token,
                                             ClaimFlush flush, ClaimPathProof proof)
{
    // Whether or not there is a mark to take off, the folder's path is proven on return (here, or
    // by the caller).
    const bool prove = proof != ClaimPathProof::ByCaller;
    if (!TRY(verify_transfer_directory_claim(guard.fd(), token)))
        return prove ? guard.revalidate() : Result<void>{};
    if (prove)
        TRY(guard.revalidate());
    if (!TRY(platform::remove_xattr(guard.fd(), kTransferDirectoryClaimAttribute)))
        return AppError::io(ENODATA);
    return make_durable(guard, flush, proof);
}

}  // namespace kelvarin::core
