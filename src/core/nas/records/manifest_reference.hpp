#pragma once
// The manifest a NAS archive attempt produces: where its MHL lies in the archive root, the
// SHA-256 of its bytes, and how many files and bytes it lists. The journal records name it and
// the catalogue keeps it as the receipt of a verified attempt.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::core::nas {

struct ManifestReference {
    std::string relative_path;
    std::string sha256;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;

    bool operator==(const ManifestReference&) const = default;

    // {relativePath, sha256, fileCount, totalBytes} in that order.
    OrderedJson to_json() const;
    static Result<ManifestReference> from_json(const Json& value);
    // The compact stored text (the receipt column).
    std::string to_text() const;
    // One value with only white space after it; exactly the four keys.
    static Result<ManifestReference> parse(std::string_view text);
};

}  // namespace kelvarin::core::nas
