#pragma once
// The claim a transfer task puts on its destination directory: the extended attribute
// "com.kelvarin.transfer-directory-claim" holding the task's claim token (1 to 128 bytes, no
// terminator). A claim is never overwritten: it is created exclusively, and an existing one is
// accepted only when it holds exactly the same token.

#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::core {

inline constexpr std::string_view kTransferDirectoryClaimAttribute = "com.kelvarin.transfer-directory-claim";

// True when the directory open at `dir` holds a claim with exactly `token`, false when it holds
// none; a claim with another token is refused ("传输目录归属标记与任务记录不匹配").
Result<bool> verify_transfer_directory_claim(int dir, std::string_view token);

// When a change of the claim reaches stable storage: at once (the directory is flushed), or when
// the caller flushes its file system once for the claims of many directories.
enum class ClaimFlush { Now, ByCaller };

// Whether the guard's path is proven before the mark is put on, or was proven by the caller just
// before the call (a folder `create_child_directory` has just answered) and is not walked again;
// or proven by the caller before the call and again later, before the folder is trusted (a staged
// folder renamed into place and proven under its final name), and not walked here at all. A caller
// that proves the path has also checked the folder's volume (it was made in, and is on the device
// of, a parent whose volume the caller checked), so the volume is not read again either.
enum class ClaimPathProof { First, JustDone, ByCaller };

// Puts the claim on the guard's directory and makes it durable (or leaves that to the caller);
// succeeds when the same token is already there. Unless the caller proves it, the guard's path is
// proven again once the mark is on.
Result<void> install_transfer_directory_claim(const StableDirectoryGuard& guard, std::string_view token,
                                              ClaimFlush flush = ClaimFlush::Now,
                                              ClaimPathProof proof = ClaimPathProof::First);

// Takes this token's claim off again; no claim means nothing to do, a foreign one is refused.
// The guard's path is proven before the mark goes and again on return (`revalidate`), unless the
// caller proves it (`ClaimPathProof::ByCaller`: after the call, before the folder is trusted).
Result<void> remove_transfer_directory_claim(const StableDirectoryGuard& guard, std::string_view token,
                                             ClaimFlush flush = ClaimFlush::Now,
                                             ClaimPathProof proof = ClaimPathProof::First);

}  // namespace kelvarin::core
