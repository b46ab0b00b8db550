#pragma once
// The durable small files of the notification stores: a JSON envelope {"payload", "sha256"}
// whose digest is the SHA-256 of the payload's compact text. A file is trusted only when it is a
// regular file with exactly one link and a size within its limit, the bytes read equal that
// size, the digest of the re-serialised payload matches, and (unless the reader says it decides
// nothing lasting on it) the file and then its directory have been flushed. Damaged files are
// refused, never repaired by a read.
//
// Files are replaced as a whole: a complete temporary file beside the final name is flushed and
// renamed over it, then the directory is flushed.

#include "core/encoding/json.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::store {

// An envelope or state that does not read as this store wrote it.
AppError invalid_data_error(std::string_view text);

// Opens the directory `name` beneath `dir`, never through a link.
Result<platform::UniqueFd> open_directory_at(int dir, const std::string& name);

// The refusal texts of one store (each store words them itself).
struct EnvelopeTexts {
    std::string_view not_plain_file;     // not regular, a second link, empty or too large
    std::string_view changed_while_read; // fewer or more bytes than the size
    std::string_view digest_mismatch;
    std::string_view too_large_to_write;
};

// The envelope's text for `payload`: the payload serialised once, hashed, and written as is.
std::string envelope_text(const core::OrderedJson& payload);

// The payload of an envelope text; other keys, missing keys or trailing content are Json errors,
// a digest that does not match the compact re-serialisation is `texts.digest_mismatch`.
Result<core::OrderedJson> parse_envelope(std::string_view text, const EnvelopeTexts& texts);

// Whether a read also flushes the file and then its directory, so that what a decision is based
// on is known to survive a crash of the system. A read that decides nothing lasting skips it:
// each flush waits for the disk.
enum class FlushOnRead { Yes, No };

// Reads `name` beneath `dir` with every check above; nothing when the file does not exist.
Result<std::optional<core::OrderedJson>> read_envelope_file(int dir, const std::string& name, std::size_t limit,
                                                            const EnvelopeTexts& texts,
                                                            FlushOnRead flush = FlushOnRead::Yes);

// Replaces (or creates) `name` beneath `dir` with the envelope of `payload` through a temporary
// file named `temp_prefix`, a new UUID and ".tmp". A temporary file is removed again when a step
// after its creation fails.
Result<void> publish_envelope_file(int dir, const std::string& name, const core::OrderedJson& payload,
                                   std::size_t limit, std::string_view temp_prefix, const EnvelopeTexts& texts);

}  // namespace kelvarin::store
