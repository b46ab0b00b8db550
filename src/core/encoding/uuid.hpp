#pragma once
// UUID version 4 from the system's random source, for tasks, attempts, tokens and roots.

#include "result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::core {

class Uuid {
public:
    static Uuid random_v4();
    // The all-zero UUID: a placeholder no record may be bound to.
    static Uuid nil() { return Uuid({}); }
    // Accepts the hyphenated form (either case); refuses anything else with a clear message.
    static Result<Uuid> parse(std::string_view text);

    std::string hyphenated() const;  // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case
    std::string simple() const;      // the same 32 hex digits without hyphens
    int version() const { return bytes_[6] >> 4; }
    bool is_nil() const { return *this == nil(); }
    bool operator==(const Uuid&) const = default;

private:
    explicit Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 16> bytes_;
};

// Fills `buffer` from getrandom(2); the kernel pool never fails once initialised, so a failure
// here is a broken system and stops the program.
void fill_random(void* buffer, std::size_t size);

}  // namespace kelvarin::core
