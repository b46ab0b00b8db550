#include "core/verify/read_buffers.hpp"

#include <algorithm>
#include <utility>

namespace kelvarin::core::verify {

namespace {

// Buffers come in whole multiples of this, so passes over similar files share their buffers.
constexpr std::size_t kBufferStep = 64 * 1024;

std::size_t buffer_size_for(std::uint64_t largest_file)
{
    // One byte more than the file: its last read then answers the end of the file at once.
    auto wanted = std::min<std::uint64_t>(largest_file + 1, kReadBlock);
    return static_cast<std::size_t>((wanted + kBufferStep - 1) / kBufferStep * kBufferStep);
}

}  // namespace

ReadBufferPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), buffer_(std::move(other.buffer_)), size_(other.size_)
{
}

ReadBufferPool::Lease::~Lease()
{
    if (pool_ && buffer_)
        pool_->give_back(std::move(buffer_), size_);
}

ReadBufferPool::Lease ReadBufferPool::take(std::uint64_t largest_file)
{
    const auto size = buffer_size_for(largest_file);
    {
        std::lock_guard lock(mutex_);
        // The smallest kept buffer that is large enough: the larger ones stay for larger files.
        auto fits = std::find_if(kept_.rbegin(), kept_.rend(), [size](const Kept& k) { return k.size >= size; });
        if (fits != kept_.rend()) {
            Kept taken = std::move(*fits);
            kept_.erase(std::next(fits).base());
            return Lease(this, std::move(taken.buffer), taken.size);
        }
    }
    // Never zero-filled: every byte hashed was read into it first.
    return Lease(this, std::make_unique_for_overwrite<std::byte[]>(size), size);
}

void ReadBufferPool::give_back(std::unique_ptr<std::byte[]> buffer, std::size_t size)
{
    std::lock_guard lock(mutex_);
    kept_.push_back({std::move(buffer), size});
    std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.size > b.size; });
    // Keep the largest within the bound: a small buffer is cheap to make again.
    std::size_t total = 0;
    auto end = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) {
        total += k.size;
        return total > kept_bytes_;
    });
    kept_.erase(end, kept_.end());
}

std::size_t ReadBufferPool::kept_bytes() const
{
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& k : kept_)
        total += k.size;
    return total;
}

void ReadBufferPool::release_kept()
{
    std::vector<Kept> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(kept_);
}

ReadBufferPool& read_buffers()
{
    static ReadBufferPool* shared = new ReadBufferPool(kReadBlock);   // never destroyed: a lease may outlive static teardown
    return *shared;
}

}  // namespace kelvarin::core::verify
