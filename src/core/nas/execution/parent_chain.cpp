/*
 * Splits a relative path into folders and a file name, then opens each folder relative to the
 * descriptor of the one above it. Name i is looked up in descriptor i and leads to descriptor i +
 * 1; revalidation depends on that offset. Opening ends with a revalidation, and callers can repeat
 * it after working in the parent folder.
 */
#include "core/nas/execution/parent_chain.hpp"

#include "core/fs/path_rules.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/nas/descriptors.hpp"

namespace kelvarin::core::nas {

using platform::IoKind;

Result<ParentChain> ParentChain::open(int root, std::string_view relative_path, bool create, IdentityRule rule,
                                      std::set<std::string>* used)
{
    auto valid = validate_contained_relative_path("NAS 文件路径", relative_path);
    if (valid.is_error())
        return as_io_other(valid.error());
    std::vector<std::string> components;
    for (std::size_t start = 0;;) {
        auto slash = relative_path.find('/', start);
        // "a/b/c.mov" gives "a", "b" and "c.mov"; the last becomes the file name. A path without a
        // slash leaves no folders, and the parent is then the duplicate of the root.
        components.emplace_back(relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (components.empty())
        return invalid_data("空文件路径");
    ParentChain chain;
    chain.rule_ = rule;
    chain.file_name_ = std::move(components.back());
    components.pop_back();
    chain.descriptors_.push_back(TRY(duplicate(root)));
    std::string_view shown = relative_path.substr(0, 0);
    for (auto& name : components) {
        shown = relative_path.substr(0, shown.empty() ? name.size() : shown.size() + 1 + name.size());
        auto child = directory_at(chain.descriptors_.back().get(), name);
        // Must come before the create branch, which would otherwise make the removed folder again.
        if (child.is_error() && used && platform::io_kind(child.error()) == IoKind::NotFound &&
            used->contains(std::string(shown)))
            return vanished_folder_error();
        if (child.is_error() && create && platform::io_kind(child.error()) == IoKind::NotFound) {
            auto made = make_directory_at(chain.descriptors_.back().get(), name, shown);
            // "No such file" beneath folders still there is the server refusing the folder's name
            // (Samba's `veto files`): every resume would meet it again.
            if (made.is_error() && platform::io_kind(made.error()) == IoKind::NotFound) {
                TRY(chain.revalidate());
                return refused_name(shown);
            }
            // AlreadyExists is let through because the folder may have appeared since the failed
            // open; the open that follows takes it, whoever made it.
            if (made.is_error() && platform::io_kind(made.error()) != IoKind::AlreadyExists)
                return made.release_error();
            child = directory_at(chain.descriptors_.back().get(), name);
        }
        if (child.is_error())
            return child.release_error();
        chain.descriptors_.push_back(child.release_value());
        if (used)
            used->emplace(shown);
        // Moved only here, since `name` is needed until the folder is open, and in step with the
        // descriptor pushed above.
        chain.names_.push_back(std::move(name));
    }
    TRY(chain.revalidate());
    return chain;
}

Result<void> ParentChain::revalidate() const
{
    // With no folders the loop does nothing and the call succeeds; the root itself is not looked
    // up again.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        auto reopened = TRY(directory_at(descriptors_[i].get(), names_[i]));
        TRY(same_identity(reopened.get(), descriptors_[i + 1].get(), rule_));
    }
    return {};
}

}  // namespace kelvarin::core::nas
