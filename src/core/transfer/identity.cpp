/*
 * Takes the identity of a path from lstat and carries it to JSON and back. A failed read_identity
 * goes through one of the two lookup-error functions, which word it for the user. write_identity
 * and read_identity_json share their field names with kIdentityFields, so a renamed or added field
 * has to change in all three.
 */
#include "core/transfer/identity.hpp"

#include "core/encoding/stored_fields.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core::transfer {

namespace {
constexpr std::string_view kIdentityFields[] = {"dev", "ino", "len", "modified", "directory"};
}

AppError source_lookup_error(const std::filesystem::path& path, const AppError& error)
{
    // Only an Io error carries an errno to judge; read_identity's refusal of a link or special
    // file is already a finished message.
    if (error.kind() != ErrorKind::Io)
        return error;
    // ENOTDIR means a parent in the path is no longer a folder, so the path is as gone as with
    // ENOENT.
    if (error.os_error() == ENOENT || error.os_error() == ENOTDIR)
        return AppError::other("来源已不在原处：" + path.string());
    return AppError::other("无法读取来源：" + path.string() + "：" + error.message());
}

AppError destination_lookup_error(const std::filesystem::path& path, const AppError& error)
{
    if (error.kind() != ErrorKind::Io)
        return error;
    if (error.os_error() == ENOENT || error.os_error() == ENOTDIR)
        return AppError::other("文件夹不存在:" + path.string());
    return AppError::other("无法读取目的地文件夹“" + path.string() + "”：" + error.message());
}

Result<Identity> read_identity(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return AppError::io(errno);
    const bool directory = S_ISDIR(info.st_mode);
    if (!directory && !S_ISREG(info.st_mode))
        return AppError::other("不支持符号链接或特殊文件：" + path);
    // Nanoseconds since 1970: 2 s and 5 ns give 2000000005. An earlier time stays 0, since casting
    // negative seconds to unsigned would wrap to a huge number.
    unsigned __int128 modified = 0;
    if (info.st_mtim.tv_sec >= 0)
        modified = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                   static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
    // A folder's st_size depends on the filesystem and its entries, not on content, so its length
    // is stored as 0.
    return Identity{info.st_dev, static_cast<std::uint64_t>(info.st_ino),
                    directory ? 0 : static_cast<std::uint64_t>(info.st_size), modified, directory};
}

void write_identity(JsonSink& out, const Identity& identity)
{
    out.begin_object();
    out.number_member("dev", static_cast<std::uint64_t>(identity.device));
    out.number_member("ino", identity.inode);
    out.number_member("len", identity.length);
    out.key("modified");
    out.value(json_u128(identity.modified_nanos));
    out.boolean_member("directory", identity.is_directory);
    out.end_object();
}

Result<Identity> read_identity_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct Identity", kIdentityFields));
    Identity identity;
    identity.device = static_cast<dev_t>(TRY(fields.required<std::uint64_t>("dev")));
    identity.inode = TRY(fields.required<std::uint64_t>("ino"));
    identity.length = TRY(fields.required<std::uint64_t>("len"));
    identity.modified_nanos = TRY(read_json_u128(*TRY(fields.required_value("modified"))));
    identity.is_directory = TRY(fields.required<bool>("directory"));
    return identity;
}

}  // namespace kelvarin::core::transfer
