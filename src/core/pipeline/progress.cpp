/*
 * Keeps the current file's text and the bytes written per destination root, each behind its own
 * lock. Writers report a running total through observe_written and settle it with end_written;
 * written adds the settled and the running part. When a lock is not obtained, an update is dropped
 * and a query answers nullopt.
 */
#include "core/pipeline/progress.hpp"

namespace kelvarin::core::pipeline {

namespace {

// The root as the sequence of its components: repeated and trailing separators and "."
// components after the first do not make a different key.
std::string component_key(const std::filesystem::path& root)
{
    std::string key;
    bool first = true;
    for (const auto& part : root) {
        const auto& name = part.native();
        // For "/Volumes//A/./" this leaves "/", "Volumes" and "A", giving "/Volumes/A"; ".." is
        // kept as it stands.
        if (name.empty() || (!first && name == "."))
            continue;
        if (!first && !key.ends_with('/'))
            key += '/';
        key += name;
        first = false;
    }
    return key;
}

}  // namespace

Progress::Written& Progress::WrittenAt::at(const std::filesystem::path& root)
{
    if (auto known = by_text.find(root.native()); known != by_text.end())
        return *known->second;
    // Map nodes keep their address while others are inserted, and no entry is erased, so the
    // pointer kept in by_text stays valid.
    auto& written = by_root[component_key(root)];
    by_text.emplace(root.native(), &written);
    return written;
}

void Progress::set_current(std::string text)
{
    auto held = current_.lock();
    if (held)
        **held = std::move(text);
}

void Progress::offer_current(std::string_view text)
{
    if (auto held = current_.try_lock())
        (**held).assign(text);
}

std::optional<std::string> Progress::current_file()
{
    auto held = current_.lock();
    if (!held || (*held)->empty())
        return std::nullopt;
    return **held;
}

void Progress::observe_written(const std::filesystem::path& root, std::uint64_t total)
{
    auto held = written_.lock();
    if (held)
        (*held)->at(root).current = total;
}

void Progress::end_written(const std::filesystem::path& root, std::uint64_t kept)
{
    auto held = written_.lock();
    if (!held)
        return;
    auto& written = (*held)->at(root);
    // With 100 ended, 30 observed and 40 kept, the total becomes 140; with 0 kept it falls back to
    // 100.
    written.ended += kept;
    written.current = 0;
}

std::optional<std::uint64_t> Progress::written(const std::filesystem::path& root)
{
    auto held = written_.lock();
    if (!held)
        return std::nullopt;
    const auto& by_root = (*held)->by_root;
    // Looked up with find, so asking about an unknown root adds no entry and answers nullopt, not
    // 0.
    auto it = by_root.find(component_key(root));
    if (it == by_root.end())
        return std::nullopt;
    return it->second.ended + it->second.current;
}

}  // namespace kelvarin::core::pipeline
