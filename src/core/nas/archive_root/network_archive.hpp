#pragma once
// The archive root of one NAS attempt: a directory "kelvarin-archive-{archiveRootId}" that the
// run creates empty and exclusively inside the target parent, records in the catalogue before
// anything is written into it, and then marks with an owner marker (the binding) and a ready
// marker (the owner marker's digest). Every later step revalidates that the name still leads to
// the directory held and that both markers hold exactly their bytes. On a share whose client
// renumbers inodes the markers, which no other folder can hold, are what tell the root apart.

#include "core/cancel.hpp"
#include "core/nas/cancellation.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/records/journal_binding.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/records/opened_directory_identity.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace kelvarin::core::nas {


// Stores the identity of the new, still empty root (the run writes the claim to the catalogue).
using ClaimRecorder = std::function<Result<void>(const OpenedDirectoryIdentity&)>;

class NetworkArchive {
public:
    // Creates, records and marks a new root; everything made up to a failure stays. Takes the
    // parent descriptor (closed on failure).
    static Result<NetworkArchive> create_new_recorded(platform::UniqueFd parent, JournalBinding binding,
                                                      const ClaimRecorder& record);
    // Reopens a root created before: it must exist with both markers exactly as the binding
    // gives them. Nothing is created.
    static Result<NetworkArchive> open_existing(platform::UniqueFd parent, JournalBinding binding);

    // The owner marker bytes of a binding, and the ready marker bytes of owner bytes.
    static std::string owner_bytes(const JournalBinding& binding);
    static std::string ready_bytes(std::string_view owner_bytes);

    Result<OpenedDirectoryIdentity> opened_identity() const;
    // The name still leads to the held root, and both markers are intact.
    Result<void> revalidate() const;
    // Cancellation, the guard check, `revalidate`, cancellation again: before and after every step.
    Result<void> boundary(const Cancel& cancel, const GuardCheck& guard) const;

    int root() const { return root_.get(); }
    const JournalBinding& binding() const { return binding_; }
    // How files and folders beneath the root are told apart, from the share's client.
    IdentityRule identity_rule() const { return rule_; }

private:
    NetworkArchive(JournalBinding binding, std::string owner, platform::UniqueFd parent, platform::UniqueFd root,
                   IdentityRule rule)
        : binding_(std::move(binding)), owner_bytes_(std::move(owner)), parent_(std::move(parent)),
          root_(std::move(root)), rule_(rule) {}

    Result<void> root_name_is_held() const;
    Result<void> revalidate_claim() const;

    JournalBinding binding_;
    std::string owner_bytes_;
    platform::UniqueFd parent_;
    platform::UniqueFd root_;
    IdentityRule rule_;
};

// Compares a marker beneath `root` with `expected`, refusing a replaced, linked or changed file.
Result<void> revalidate_marker(int root, std::string_view name, std::string_view expected, IdentityRule rule);

}  // namespace kelvarin::core::nas
