#pragma once
// The buffers copies are read back into, shared by the threads that verify. A pass needs one
// buffer as large as its largest file, up to a read block: a card of stills is verified with a
// few KiB per destination instead of a 4 MiB block each, and a buffer given back by one pass is
// taken by the next (a transfer verifies each file on its own) instead of being made again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kelvarin::core::verify {

// Each block read back is dropped from the page cache at once, and every drop costs the kernel a
// pass over all processors: with 1 MiB blocks a read-back from disk spent seconds of system time
// in the drops alone (bench/run), so large files are read in blocks of 4 MiB.
inline constexpr std::size_t kReadBlock = 4 * 1024 * 1024;

class ReadBufferPool {
public:
    // Buffers given back are kept while all kept buffers together stay within `kept_bytes`.
    explicit ReadBufferPool(std::size_t kept_bytes) : kept_bytes_(kept_bytes) {}
    ReadBufferPool(const ReadBufferPool&) = delete;
    ReadBufferPool& operator=(const ReadBufferPool&) = delete;

    // A buffer, given back to the pool when the lease ends. Its bytes are not cleared.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        std::span<std::byte> bytes() const { return {buffer_.get(), size_}; }

    private:
        friend class ReadBufferPool;
        Lease(ReadBufferPool* pool, std::unique_ptr<std::byte[]> buffer, std::size_t size)
            : pool_(pool), buffer_(std::move(buffer)), size_(size) {}
        ReadBufferPool* pool_;
        std::unique_ptr<std::byte[]> buffer_;
        std::size_t size_;
    };

    // A buffer for reading files of up to `largest_file` bytes whole (a read block for larger
    // ones): a kept buffer that is large enough, or a new one.
    Lease take(std::uint64_t largest_file);

    // What the pool keeps for later passes, in bytes.
    std::size_t kept_bytes() const;
    // Drops every kept buffer (after a job, when the program goes back to rest).
    void release_kept();

private:
    struct Kept {
        std::unique_ptr<std::byte[]> buffer;
        std::size_t size;
    };
    void give_back(std::unique_ptr<std::byte[]> buffer, std::size_t size);

    const std::size_t kept_bytes_;
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;   // largest first
};

// The pool of the program's verifications: it keeps at most one read block.
ReadBufferPool& read_buffers();

}  // namespace kelvarin::core::verify
