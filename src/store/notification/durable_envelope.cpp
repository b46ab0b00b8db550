/*
 * Turns a JSON payload into a digest-carrying envelope file and back, working beneath directory
 * descriptors that the caller owns. Writing goes from payload to text to a temporary file that is
 * renamed over the final name. Reading opens and inspects the file, compares its length, parses
 * the text and checks the digest before the payload is handed out. Refusals use the wording in the
 * caller's EnvelopeTexts, while system call failures keep their errno.
 */
#include "store/notification/durable_envelope.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/directory_open_flags.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::store {

AppError invalid_data_error(std::string_view text) { return platform::io_error(platform::IoKind::InvalidData, std::string(text)); }

Result<platform::UniqueFd> open_directory_at(int dir, const std::string& name)
{
    return platform::open_at(dir, name.c_str(), core::kDirectoryOpenFlags);
}

std::string envelope_text(const core::OrderedJson& payload)
{
    const std::string payload_text = core::to_compact_json(payload);
    // The payload {"a":1} becomes {"payload":{"a":1},"sha256":"..."}. Hashing the same string that
    // is embedded lets parse_envelope reproduce the digest from the compact form.
    return "{\"payload\":" + payload_text + ",\"sha256\":\"" + core::sha256_hex(payload_text) + "\"}";
}

Result<core::OrderedJson> parse_envelope(std::string_view text, const EnvelopeTexts& texts)
{
    auto envelope = TRY(core::parse_ordered_json_strict(text));
    if (!envelope.is_object())
        return AppError::json("invalid type: expected an envelope object");
    for (const auto& [key, value] : envelope.items()) {
        if (key != "payload" && key != "sha256")
            return AppError::json("unknown field `" + key + "`, expected `payload` or `sha256`");
    }
    if (!envelope.contains("payload"))
        return AppError::json("missing field `payload`");
    if (!envelope.contains("sha256"))
        return AppError::json("missing field `sha256`");
    if (!envelope["sha256"].is_string())
        return AppError::json("invalid type for `sha256`, expected a string");
    const auto digest = envelope["sha256"].get<std::string>();
    // The digest covers the compact form, so white space added inside the payload is harmless
    // while any change of a value is caught.
    if (core::sha256_hex(core::to_compact_json(envelope["payload"])) != digest)
        return invalid_data_error(texts.digest_mismatch);
    return envelope["payload"];
}

Result<std::optional<core::OrderedJson>> read_envelope_file(int dir, const std::string& name, std::size_t limit,
                                                            const EnvelopeTexts& texts, FlushOnRead flush)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular file test
    // below then refuses it. O_NOFOLLOW makes a symbolic link at this name an error.
    auto opened = platform::open_at(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (opened.is_error()) {
        if (opened.error().kind() == ErrorKind::Io && opened.error().os_error() == ENOENT)
            return std::optional<core::OrderedJson>{};
        return opened.release_error();
    }
    auto fd = opened.release_value();
    struct stat status {};
    if (platform::sys().fstat(fd.get(), &status) != 0)
        return AppError::io(errno);
    // A second hard link would let the content change through another name. Testing for a size
    // below 1 first also keeps a negative size out of the unsigned cast.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size < 1 ||
        static_cast<std::size_t>(status.st_size) > limit)
        return invalid_data_error(texts.not_plain_file);

    // Asking for one byte beyond the limit exposes growth: a file measured at exactly the limit
    // that has since grown yields limit + 1 bytes and fails the comparison.
    const auto bytes = TRY(core::read_from_start(fd.get(), limit + 1));
    if (bytes.size() != static_cast<std::size_t>(status.st_size))
        return invalid_data_error(texts.changed_while_read);
    auto payload = TRY(parse_envelope(bytes, texts));
    if (flush == FlushOnRead::Yes) {
        TRY(platform::full_sync(fd.get()));
        TRY(platform::full_sync(dir));
    }
    return std::optional<core::OrderedJson>(std::move(payload));
}

Result<void> publish_envelope_file(int dir, const std::string& name, const core::OrderedJson& payload,
                                   std::size_t limit, std::string_view temp_prefix, const EnvelopeTexts& texts)
{
    const std::string text = envelope_text(payload);
    // The wrapper adds 88 bytes (24 of syntax and 64 hex digits), so a limit of 65536 leaves 65448
    // for the compact payload.
    if (text.size() > limit)
        return invalid_data_error(texts.too_large_to_write);

    const std::string temporary = std::string(temp_prefix) + core::Uuid::random_v4().hyphenated() + ".tmp";
    auto fd = TRY(core::create_exclusive_at(dir, temporary));
    auto written = [&]() -> Result<void> {
        TRY(platform::write_all(fd.get(), text));
        TRY(platform::full_sync(fd.get()));
        // The store's own file is replaced on purpose: these files are rewritten as a whole.
        if (platform::sys().renameat2(dir, temporary.c_str(), dir, name.c_str(), 0) != 0)
            return AppError::io(errno);
        return {};
    }();
    if (written.is_error()) {
        // The result of this unlink is ignored so that the caller sees the error that stopped the
        // write.
        platform::sys().unlinkat(dir, temporary.c_str(), 0);
        return written;
    }
    // If this flush fails, the caller gets an error although the new content already stands under
    // the final name.
    return platform::full_sync(dir);
}

}  // namespace kelvarin::store
