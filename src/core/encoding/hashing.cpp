#include "core/encoding/hashing.hpp"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <xxhash.h>

namespace kelvarin::core {

std::string xxh64_hex(std::uint64_t digest) { return fmt::format("{:016x}", digest); }

std::optional<std::uint64_t> parse_xxh64_hex(std::string_view text)
{
    if (text.size() != 16)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::uint64_t xxh64(std::span<const std::byte> data) { return XXH64(data.data(), data.size(), 0); }
std::uint64_t xxh64(std::string_view data) { return XXH64(data.data(), data.size(), 0); }

struct Xxh64Stream::State {
    XXH64_state_t* raw = XXH64_createState();
    ~State() { XXH64_freeState(raw); }
};

Xxh64Stream::Xxh64Stream() : state_(std::make_unique<State>())
{
    if (!state_->raw)
        std::abort();   // out of memory
    XXH64_reset(state_->raw, 0);
}
Xxh64Stream::~Xxh64Stream() = default;
Xxh64Stream::Xxh64Stream(Xxh64Stream&&) noexcept = default;
Xxh64Stream& Xxh64Stream::operator=(Xxh64Stream&&) noexcept = default;
void Xxh64Stream::update(std::span<const std::byte> data) { XXH64_update(state_->raw, data.data(), data.size()); }
void Xxh64Stream::update(std::string_view data) { XXH64_update(state_->raw, data.data(), data.size()); }
std::uint64_t Xxh64Stream::digest() const { return XXH64_digest(state_->raw); }

struct Sha256Stream::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>())
{
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        std::abort();   // only out of memory makes OpenSSL refuse SHA-256
}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
void Sha256Stream::update(std::span<const std::byte> data) { EVP_DigestUpdate(state_->ctx, data.data(), data.size()); }
void Sha256Stream::update(std::string_view data) { EVP_DigestUpdate(state_->ctx, data.data(), data.size()); }

Sha256Digest Sha256Stream::finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
    return digest;
}

Sha256Digest sha256(std::string_view data)
{
    Sha256Stream stream;
    stream.update(data);
    return stream.finish();
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

std::string to_base64(std::span<const std::uint8_t> bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace kelvarin::core
