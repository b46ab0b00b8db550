#include "core/pipeline/writers/unnamed_partial.hpp"

#include "core/descriptor_budget.hpp"
#include "core/pipeline/destination/held_directories.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/files/unnamed_files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace kelvarin::core::pipeline {

namespace {

// The unnamed partials every run of the process holds open at once: a batch's staged files at
// every destination. Where the process may open 16,384 descriptors, as many as a transfer's batch
// holds at two destinations (fewer, the batch would be published in more rounds, each waiting for
// its flushes); never more than half of what the process may open.
constexpr std::size_t kUnnamedPartialDescriptors = 1024;
// What a run holds besides, in the usual 1,024: the folders its rounds hold at every destination,
// one per staged file in a deep tree, and the catalogue, the sources, the logs and the sockets.
// Unnamed partials get only what is left of the limit past its budget: at the usual limit, a deep
// tree's round holding its folders and half the limit in partials would fail the run at its next
// folder for want of a descriptor.
constexpr std::size_t kRestOfRunDescriptors = HeldDirectories::kInRoundDescriptors + 128;

std::atomic<std::size_t> g_held{0};

bool take_share(std::size_t bound)
{
    if (g_held.fetch_add(1, std::memory_order_relaxed) < bound)
        return true;
    g_held.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void give_share_back() { g_held.fetch_sub(1, std::memory_order_relaxed); }

// Test-hooks builds only: a test of what a FAT, exFAT or network destination meets (a named
// partial in the scope folder at each step) takes that road on any disk.
bool named_road_asked()
{
#ifdef KELVARIN_TEST_HOOKS
    const char* text = std::getenv("KELVARIN_TEST_NAMED_PARTIALS");
    return text && *text && std::string_view(text) != "0";
#else
    return false;
#endif
}

}  // namespace

UnnamedPartial& UnnamedPartial::operator=(UnnamedPartial&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void UnnamedPartial::reset()
{
    if (!held())
        return;
    fd_.reset();
    give_share_back();
}

std::size_t unnamed_partials_bound()
{
    const auto limit = platform::descriptor_limit();
    const auto rest = descriptor_budget(kRestOfRunDescriptors);
    return std::min({descriptor_budget(kUnnamedPartialDescriptors), limit / 2, limit > rest ? limit - rest : 0});
}

PartialRoad::PartialRoad() : bound_(unnamed_partials_bound())
{
    if (named_road_asked() || bound_ == 0)
        choice_ = Choice::Named;
}

Result<std::optional<UnnamedPartial>> PartialRoad::open_unnamed(int folder)
{
    if (choice_ == Choice::Named || !take_share(bound_))
        return std::optional<UnnamedPartial>();
    auto opened = platform::open_unnamed_file(folder, kSharedFileMode);
    if (opened.is_error() || !*opened) {
        give_share_back();
        if (opened.is_error()) {
            // Out of descriptors: this file takes the named road, which a run can always finish.
            if (opened.error().os_error() == EMFILE || opened.error().os_error() == ENFILE)
                return std::optional<UnnamedPartial>();
            return opened.release_error();
        }
        choice_ = Choice::Named;
        return std::optional<UnnamedPartial>();
    }
    if (choice_ == Choice::Untried) {
        if (!platform::linkable_through_proc((*opened)->get())) {
            give_share_back();
            choice_ = Choice::Named;
            return std::optional<UnnamedPartial>();
        }
        choice_ = Choice::Unnamed;
    }
    return std::optional<UnnamedPartial>(UnnamedPartial(std::move(**opened)));
}

}  // namespace kelvarin::core::pipeline
