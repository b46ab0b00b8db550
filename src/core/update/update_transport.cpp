/*
 * Fetches update data over HTTPS through libcurl, whose functions are reached by way of the table
 * that curl_library() answers. Both download functions fill a Transfer with a limit, an observer
 * and a destination, then hand it to perform, which sets up one curl handle and blocks until the
 * request ends. During that call curl passes each piece of the body to receive, which stores it or
 * records in the Transfer why it refused. perform then turns those records or curl's own code into
 * a readable error. URL parsing stands apart and makes no request.
 */
#include "core/update/update_transport.hpp"

#include "core/update/curl_library.hpp"
#include "platform/files/file_calls.hpp"

#include <limits>
#include <memory>

namespace kelvarin::core {

namespace {

struct Transfer {
    const CurlLibrary* lib = nullptr;
    CURL* curl = nullptr;
    std::string body;             // kept here unless `fd` takes the body
    int fd = -1;
    std::uint64_t received = 0;
    std::uint64_t max_bytes = UINT64_MAX;
    bool too_long = false;
    bool longer_than_announced = false;
    // Kept here because curl reports a refused chunk only as a general write error, without the
    // cause.
    std::optional<AppError> write_error;
    const ChunkObserver* on_chunk = nullptr;
};

// Both limits are tested before anything is stored, so a refused chunk leaves no part of itself
// behind. With max_bytes 100 and 90 bytes received, a chunk of 20 would make 110, so it is dropped
// whole and the 90 stay where they are. The count grows and the observer is called only after the
// chunk has been stored.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Stays negative when the response announced no length; the second check is then skipped and
    // the observer gets no length.
    curl_off_t length = -1;
    std::optional<std::uint64_t> content_length;
    if (transfer.lib->easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        content_length = static_cast<std::uint64_t>(length);
    // Returning fewer bytes than given makes curl end the transfer with a write error.
    if (transfer.received + bytes > transfer.max_bytes) {
        transfer.too_long = true;
        return 0;
    }
    if (content_length && transfer.received + bytes > *content_length) {
        transfer.longer_than_announced = true;
        return 0;
    }
    if (transfer.fd >= 0) {
        if (auto written = platform::write_all(transfer.fd, std::string_view(data, bytes)); written.is_error()) {
            transfer.write_error = written.release_error();
            return 0;
        }
    } else {
        transfer.body.append(data, bytes);
    }
    transfer.received += bytes;
    if (transfer.on_chunk && *transfer.on_chunk)
        (*transfer.on_chunk)(bytes, content_length);
    return bytes;
}

}  // namespace

UpdateClientSettings configure_update_client(UpdateClientSettings builder)
{
    builder.connect_timeout = std::chrono::seconds(15);
    builder.read_timeout = std::chrono::seconds(30);
    return builder;
}

namespace {

// Runs one GET into `transfer` (its body or its descriptor).
Result<void> perform(std::string_view url, const UpdateClientSettings& settings, Transfer& transfer)
{
    const CurlLibrary& lib = *TRY(curl_library());
    std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
    if (!curl)
        return AppError::other("the HTTP client could not be created");
    transfer.lib = &lib;
    // Valid only until this function returns and the handle is cleaned up; receive uses it solely
    // while easy_perform runs.
    transfer.curl = curl.get();
    const auto max_bytes = transfer.max_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    // A string_view need not end in a null character, which curl's C interface requires.
    const std::string address(url);
    CURL* c = curl.get();
    lib.easy_setopt(c, CURLOPT_URL, address.c_str());
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    // Keeps curl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Update files come only over HTTPS, redirects included.
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Turns a status of 400 or above into an error, so that an error page is not taken for the
    // file.
    lib.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    lib.easy_setopt(c, CURLOPT_USERAGENT, "kelvarin-updater");
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, &receive);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (settings.connect_timeout)
        lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout->count()));
    if (settings.read_timeout) {
        // Less than one byte per second over the whole period: no data arrived.
        lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.read_timeout->count()));
    }
    if (settings.request_timeout)
        lib.easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings.request_timeout->count()));
    // A response that announces more than the limit is refused before its body is read.
    if (max_bytes < static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
        lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
#ifdef KELVARIN_TEST_HOOKS
    std::string ca_file;
    if (settings.ca_file) {
        ca_file = settings.ca_file->string();
        lib.easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    }
#endif

    const CURLcode code = lib.easy_perform(c);
    // The recorded causes come before the general code, since a chunk refused by receive also ends
    // with a curl error. Too long covers both ways of finding out: curl refusing the announced
    // length, and receive counting the bytes.
    if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED)
        return AppError::other("the response from " + address + " is larger than " + std::to_string(max_bytes) +
                               " bytes");
    if (transfer.longer_than_announced)
        return AppError::other("the response from " + address + " is longer than it announced");
    if (transfer.write_error)
        return AppError::other("the response from " + address + " could not be stored: " +
                               transfer.write_error->message());
    if (code != CURLE_OK) {
        // curl may leave the buffer empty; the general text for the code stands in then.
        std::string text = error_text[0] ? error_text : lib.easy_strerror(code);
        return AppError::other("request to " + address + " failed: " + text);
    }
    return {};
}

}  // namespace

Result<std::string> https_get(std::string_view url, const UpdateClientSettings& settings, const ChunkObserver& on_chunk,
                              std::uint64_t max_bytes)
{
    Transfer transfer;
    transfer.max_bytes = max_bytes;
    transfer.on_chunk = &on_chunk;
    TRY(perform(url, settings, transfer));
    return std::move(transfer.body);
}

// The descriptor stays open and belongs to the caller. After a failure it may already hold the
// beginning of the body.
Result<std::uint64_t> https_download(std::string_view url, const UpdateClientSettings& settings, int fd,
                                     const ChunkObserver& on_chunk, std::uint64_t max_bytes)
{
    Transfer transfer;
    transfer.fd = fd;
    transfer.max_bytes = max_bytes;
    transfer.on_chunk = &on_chunk;
    TRY(perform(url, settings, transfer));
    return transfer.received;
}

Result<ParsedUrl> parse_url(std::string_view text)
{
    const CurlLibrary& lib = *TRY(curl_library());
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(lib.url(), lib.url_cleanup);
    if (!url)
        return AppError::other("the URL parser could not be created");
    const std::string input(text);
    // Schemes that curl cannot fetch are accepted too, so a caller that needs a certain one must
    // look at the parsed scheme. Text without a scheme is refused.
    if (auto code = lib.url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK)
        return AppError::other("invalid URL \"" + input + "\": " + lib.url_strerror(code));
    auto part = [&](CURLUPart which) -> Result<std::string> {
        char* value = nullptr;
        if (auto code = lib.url_get(url.get(), which, &value, 0); code != CURLUE_OK)
            return AppError::other("invalid URL \"" + input + "\": " + lib.url_strerror(code));
        // curl allocated the string, so it is copied and given back through curl's own free.
        std::string copy(value);
        lib.free(value);
        return copy;
    };
    ParsedUrl parsed;
    parsed.scheme = TRY(part(CURLUPART_SCHEME));
    parsed.text = TRY(part(CURLUPART_URL));
    return parsed;
}

}  // namespace kelvarin::core
