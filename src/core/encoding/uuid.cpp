/*
 * Makes, reads and prints 16-byte identifiers. New ones take kernel random bytes and have their
 * version and variant bits set; parsed ones come from 36-character text. Both printed forms are
 * derived from the stored bytes, the hyphenated one by cutting up the plain one.
 */
#include "core/encoding/uuid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace kelvarin::core {

void fill_random(void* buffer, std::size_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop advances by what it got; an
        // interrupted call (EINTR) is simply repeated.
        ssize_t n = getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("getrandom");
            std::abort();
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
}

Uuid Uuid::random_v4()
{
    std::array<std::uint8_t, 16> bytes;
    fill_random(bytes.data(), bytes.size());
    // The low bits stay random: 0xab becomes 0x4b here, and 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

namespace {
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

Result<Uuid> Uuid::parse(std::string_view text)
{
    auto refuse = [&] { return AppError::other("不是有效的 UUID:" + std::string(text)); };
    if (text.size() != 36)
        return refuse();
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return refuse();
            ++i;
            continue;
        }
        // The length check keeps i + 1 in range: the last pair sits at 34 and 35. The 32 digits
        // fill exactly 16 bytes.
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return refuse();
        bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::simple() const
{
    std::string out;
    out.reserve(32);
    for (auto b : bytes_) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

std::string Uuid::hyphenated() const
{
    // Cutting at 8, 12, 16 and 20 gives groups of 8-4-4-4-12 digits.
    auto s = simple();
    return s.substr(0, 8) + '-' + s.substr(8, 4) + '-' + s.substr(12, 4) + '-' + s.substr(16, 4) + '-' + s.substr(20);
}

}  // namespace kelvarin::core
