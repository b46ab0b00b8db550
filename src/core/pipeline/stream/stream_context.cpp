#include "core/pipeline/stream/stream_context.hpp"

#include "core/pipeline/io_failure.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace kelvarin::core::pipeline {

namespace {
constexpr int kPublicationBlockedErrno = EKEYREJECTED;
}

AppError publication_blocked(std::string text) { return AppError::io(kPublicationBlockedErrno, std::move(text)); }

bool is_publication_blocked(const AppError& error)
{
    return error.kind() == ErrorKind::Io && error.os_error() == kPublicationBlockedErrno;
}

AppError source_size_error(std::uint64_t expected, std::uint64_t written)
{
    // More bytes than planned cannot come from a pulled card: the camera (or someone) was still
    // writing the file while it was read.
    if (written > expected)
        return io_failure(CopyIoKind::Other,
                          fmt::format("源文件在读取期间大小发生了变化:预期 {} 字节,实际读到 {} 字节", expected, written));
    // No guess at the cause here: a failed read says why itself (the run names a pulled card only
    // when the card is gone), and a file that simply got shorter is not a pulled card.
    return io_failure(CopyIoKind::Other,
                      fmt::format("{}:预期 {} 字节,实际 {} 字节", kSourceEndedEarly, expected, written));
}

bool is_source_ended_early(std::string_view message) { return message.starts_with(kSourceEndedEarly); }

AppError cancelled_error() { return io_failure(CopyIoKind::Other, "已取消"); }

Result<void> StreamContext::allow_publication() const
{
    if (!gate)
        return {};
    std::lock_guard lock(gate->mutex);
    if (gate->blocked)
        return publication_blocked(*gate->blocked);
    return {};
}

WriteFail classify_write_failure(const AppError& error, bool published)
{
    if (published)
        return {describe_io(error), true, false};
    auto text = io_text(error);
    bool cancelled = text.find("已取消") != std::string::npos;
    auto kind = copy_io_kind(error);
    bool fatal;
    if (is_publication_blocked(error))
        fatal = true;
    else if (cancelled)
        fatal = false;
    else
        fatal = kind == CopyIoKind::NotFound || kind == CopyIoKind::ReadOnlyFilesystem ||
                kind == CopyIoKind::InvalidInput || kind == CopyIoKind::InvalidData ||
                kind == CopyIoKind::StorageFull || kind == CopyIoKind::Unsupported;
    bool conflict = kind == CopyIoKind::AlreadyExists && text.find("目标文件在传输期间出现，已拒绝覆盖") != std::string::npos;
    return {cancelled ? std::string("已取消") : describe_io(error), fatal, conflict};
}

}  // namespace kelvarin::core::pipeline
