/*
 * Asks GIO to trash a path and turns a failure into an `AppError` carrying a readable description.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>
#include <memory>

namespace kelvarin::platform {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

std::string error_description(const GError* error)
{
    if (!error)
        return "macOS 未返回具体错误";
    if (!error->message)
        return "macOS 未返回可读错误";
    // The message may quote a file name that is not UTF-8, so invalid bytes are replaced; the
    // result is a new string that `g_free` must release.
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(error->message, -1), &g_free);
    return valid.get();
}

}  // namespace

Result<void> move_path_to_trash(const std::filesystem::path& path)
{
    std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw_error = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw_error))
        return {};
    // GIO hands over ownership of the error on failure.
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    return AppError::trash(error_description(error.get()));
}

}  // namespace kelvarin::platform
