#pragma once
// The directories from an archive root down to the parent of one file, held open one
// descriptor per component, so that a file is created or read in the directory that was
// checked and a swapped directory is noticed by reopening each name and comparing.

#include "core/nas/descriptors.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::nas {

class ParentChain {
public:
    // Opens (and with `create`, makes with mode 0700) the directories of `relative_path`
    // beneath `root`, which stays the caller's; `rule` is the root's. `used`, when given, holds
    // the directories (below the root, "/"-joined) the caller's run opened or made before, and
    // takes those of this call: one of them missing now was removed under the run (someone is
    // deleting the archive) and is not made again (core/fs/vanished_folder.hpp).
    static Result<ParentChain> open(int root, std::string_view relative_path, bool create, IdentityRule rule,
                                    std::set<std::string>* used = nullptr);

    // Every directory name still leads to the descriptor held for it (by the chain's rule).
    Result<void> revalidate() const;

    int parent() const { return descriptors_.back().get(); }
    const std::string& file_name() const { return file_name_; }
    IdentityRule rule() const { return rule_; }

private:
    ParentChain() = default;
    std::vector<platform::UniqueFd> descriptors_;   // a duplicate of the root, then one per directory
    std::vector<std::string> names_;
    std::string file_name_;
    IdentityRule rule_ = IdentityRule::DeviceAndInode;
};

}  // namespace kelvarin::core::nas
