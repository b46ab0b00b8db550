#pragma once
// The two hashes of the system: xxHash64 (seed 0) for media and manifests, SHA-256 for the
// envelopes of durable JSON files and NAS files. Both are written as lower-case hex.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::core {

// 16 lower-case hex digits, most significant first.
std::string xxh64_hex(std::uint64_t digest);
// The digest `xxh64_hex` wrote (exactly 16 hex digits); nothing for any other text.
std::optional<std::uint64_t> parse_xxh64_hex(std::string_view text);
std::uint64_t xxh64(std::span<const std::byte> data);
std::uint64_t xxh64(std::string_view data);

// Streaming xxHash64 with seed 0.
class Xxh64Stream {
public:
    Xxh64Stream();
    ~Xxh64Stream();
    Xxh64Stream(Xxh64Stream&&) noexcept;
    Xxh64Stream& operator=(Xxh64Stream&&) noexcept;
    void update(std::span<const std::byte> data);
    void update(std::string_view data);
    std::uint64_t digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_base64(std::span<const std::uint8_t> bytes);   // standard alphabet, padded

// Streaming SHA-256.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;
    void update(std::span<const std::byte> data);
    void update(std::string_view data);
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelvarin::core
