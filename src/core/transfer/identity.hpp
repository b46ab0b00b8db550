#pragma once
// Identities of the files and directories a transfer plan recorded, read again and compared
// before every step that trusts them, and their stored JSON form.

#include "core/encoding/wide_json.hpp"
#include "core/ownership/transfer_identity.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::core::transfer {

using core::Identity;

// The identity of `path` itself (a final link is not followed). Only regular files and
// directories are accepted ("不支持符号链接或特殊文件：{path}"); a failed status call is Io. Taken as
// text: the plan holds its paths as text, and a run reads each of them again, often several times.
Result<Identity> read_identity(const std::string& path);

// Why a source of the plan could not be looked at again, naming it: "来源已不在原处：{path}" when it
// is gone, else "无法读取来源：{path}：{reason}"; an error that is not Io is returned as it is.
AppError source_lookup_error(const std::filesystem::path& path, const AppError& error);

// The same for a destination folder the user named: "文件夹不存在:{path}" as a card copy's plan
// says it, else "无法读取目的地文件夹“{path}”：{reason}".
AppError destination_lookup_error(const std::filesystem::path& path, const AppError& error);

// Device, inode and kind: a destination directory stays "the same" while files land in it.
inline bool same_directory_identity(const Identity& a, const Identity& b)
{
    return a.device == b.device && a.inode == b.inode && a.is_directory == b.is_directory;
}

// {"dev","ino","len","modified","directory"}, `modified` exact however wide.
void write_identity(JsonSink& out, const Identity& identity);
Result<Identity> read_identity_json(const JsonDocument& document, const Json& value);

}  // namespace kelvarin::core::transfer
