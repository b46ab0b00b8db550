/*
 * Words the messages about what a stopped copy left, and tells from an open owner file whether the
 * run behind it is over. The state is found by checking the size, reading and parsing the text,
 * then testing the lock. The lock outranks the text: what the parser found counts only once nobody
 * holds the file.
 */
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "platform/syscalls.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <vector>

namespace kelvarin::core::pipeline {

// The text says the object was kept, so this error belongs on paths that leave it in place.
AppError manual_atomic_recovery_error(const std::filesystem::path& path, std::string_view detail)
{
    return AppError::other(fmt::format("检测到 {} 上需要检查的中断半成品“{}”：{}。为避免误删素材，凯林已保留它，需要人工处理",
                                       platform::filesystem_display_name_at(path), path.string(), detail));
}

AppError manual_exclusive_recovery_error(const std::filesystem::path& path, std::string_view detail)
{
    return AppError::other(fmt::format("检测到 {} 上需要检查的中断记录“{}”：{}。为避免误删素材，凯林已保留它，需要人工处理",
                                       platform::filesystem_display_name_at(path), path.string(), detail));
}

std::string half_written_file_text(const std::filesystem::path& path)
{
    return fmt::format("{} 上中断的文件“{}”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入",
                       platform::filesystem_display_name_at(path), path.string());
}

std::string still_being_written_text(const std::filesystem::path& path)
{
    return fmt::format("{} 上的文件“{}”还有一个没有结束的拷贝在写，已原样留在原处，等它结束后再拷一次即可",
                       platform::filesystem_display_name_at(path), path.string());
}

std::string unproven_unfinished_text(const std::filesystem::path& path)
{
    return fmt::format("{} 上中断的文件“{}”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可",
                       platform::filesystem_display_name_at(path), path.string());
}

std::string uncommitted_file_text(const std::filesystem::path& path)
{
    return fmt::format("{} 上中断的文件“{}”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）",
                       platform::filesystem_display_name_at(path), path.string());
}

std::string differs_from_source_text(const std::filesystem::path& path)
{
    return fmt::format("{} 上中断的文件“{}”与源文件不一致，已原样留在原处，删除它后再拷一次即可",
                       platform::filesystem_display_name_at(path), path.string());
}

// Splits the text into lines, then checks header, scope, pid and line count in that order, so an
// owner of another scope is reported as a mismatch before its pid is looked at.
Result<int> parse_recovery_scope_owner(std::string_view text, std::string_view scope)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Lines ended by CR LF are read like those ended by LF alone.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        // A final newline leaves the text empty and adds no line: header, scope and pid each ended
        // by a newline give three lines. One more blank line would count as a fourth and be
        // refused.
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines[0] != "kelvarin-copy-partials-v1" || lines[1] != fmt::format("scope={}", scope))
        return io_failure(CopyIoKind::InvalidData, "ExFAT 任务 owner 与目录不匹配");
    auto invalid_pid = [] { return io_failure(CopyIoKind::InvalidData, "ExFAT 任务 PID 无效"); };
    if (lines.size() < 3 || !lines[2].starts_with("pid="))
        return invalid_pid();
    auto digits = lines[2].substr(4);
    // The largest pid accepted, 2147483647, has ten digits. Capping the length here keeps the sum
    // below at 9999999999 or less, which cannot overflow a long long.
    if (digits.empty() || digits.size() > 10)
        return invalid_pid();
    long long pid = 0;
    // Checking each character refuses signs and spaces; leading zeros pass, so 0042 reads as 42.
    for (char c : digits) {
        if (c < '0' || c > '9')
            return invalid_pid();
        pid = pid * 10 + (c - '0');
    }
    // Zero is refused, and the upper bound makes the cast to int below lossless.
    if (pid < 1 || pid > 2147483647)
        return invalid_pid();
    if (lines.size() > 3)
        return io_failure(CopyIoKind::InvalidData, "ExFAT 任务 owner 含未知字段");
    return static_cast<int>(pid);
}

Result<ScopeOwnerState> scope_owner_state(int owner_fd, std::string_view scope, std::string_view too_large_text)
{
    struct stat info {};
    if (platform::sys().fstat(owner_fd, &info) != 0)
        return AppError::io(errno);
    // Checked before reading, so an oversized file is refused with the caller's text rather than
    // judged by its beginning.
    if (static_cast<std::size_t>(info.st_size) > kScopeOwnerLimit)
        return io_failure(CopyIoKind::InvalidData, std::string(too_large_text));
    auto text = TRY(read_at_most(owner_fd, kScopeOwnerLimit));
    // Kept without TRY: a text that does not parse is no error yet, because the run may be alive
    // or have stopped before writing it.
    auto parsed = parse_recovery_scope_owner(text, scope);
    if (TRY(scope_owner_is_locked(owner_fd)))
        return ScopeOwnerState::Alive;
    if (parsed.has_value())
        return ScopeOwnerState::Ended;
    // The owner is written in one piece right after it is created: only a stop in between
    // leaves a beginning of it.
    if (partial_owner_header(scope).starts_with(text))
        return ScopeOwnerState::Unwritten;
    // A text that is neither a whole owner nor a beginning of one keeps its parse error, so the
    // scope is not taken for a finished run's.
    return parsed.release_error();
}

}  // namespace kelvarin::core::pipeline
