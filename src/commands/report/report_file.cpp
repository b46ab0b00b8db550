#include "commands/report/report_file.hpp"

#include "commands/report/report_pdf_renderer.hpp"
#include "core/encoding/uuid.hpp"
#include "kelvarin_report_pdf.h"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>

namespace kelvarin::commands {

namespace {

// Removes the temporary name when the export ends, whatever happened: after a rename it is
// already gone, after a link only the temporary name goes, after a failure the partial file.
class TemporaryName {
public:
    TemporaryName(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
    ~TemporaryName() { platform::sys().unlinkat(dir_, name_.c_str(), 0); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const std::string& name() const { return name_; }

private:
    int dir_;
    std::string name_;
};

// A volume that cannot rename without replacing answers EINVAL (or ENOSYS on old kernels);
// one that cannot hard-link answers EPERM (vfat, exFAT) or EOPNOTSUPP.
bool link_impossible(int errnum) { return errnum == EPERM || errnum == EOPNOTSUPP || errnum == ENOTSUP; }

Result<void> publish(int dir, const std::string& temporary, const std::string& file_name)
{
    if (file_name.find('\0') != std::string::npos || temporary.find('\0') != std::string::npos)
        return AppError::other("报告路径含有空字符");
    auto renamed = platform::rename_no_replace(dir, temporary.c_str(), dir, file_name.c_str());
    if (renamed.has_value() && *renamed == platform::NoReplaceRename::Renamed)
        return {};
    const bool rename_impossible = renamed.has_value();   // Unsupported: the volume cannot
    if (platform::sys().linkat(dir, temporary.c_str(), dir, file_name.c_str(), 0) == 0)
        return {};
    const int link_error = errno;
    if (rename_impossible && link_impossible(link_error))
        return AppError::other(std::string(kReportAtomicUnsupported));
    return AppError::io(link_error);
}

Result<void> write_content(int fd, const ReportFileContent& content)
{
    if (content.format == "html")
        return platform::write_all(fd, content.text);
    if (content.text.find('\0') != std::string::npos)
        return AppError::other("报告含有不支持的空字符");
    auto render = TRY(report_pdf_renderer());
    const std::int32_t status = render(content.text.c_str(), fd);
    if (status != KELVARIN_PDF_OK)
        return AppError::other(fmt::format("PDF 排版失败（代码 {}）", status));
    return {};
}

}  // namespace

std::filesystem::path temporary_report_path(const std::filesystem::path& directory, std::string_view format)
{
    return directory / fmt::format(".kelvarin-report-{}.{}.tmp", core::Uuid::random_v4().hyphenated(), format);
}

Result<void> write_report_file(const std::filesystem::path& directory, const std::string& file_name,
                               const ReportFileContent& content)
{
    auto dir = TRY(platform::open_at(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string temporary_name = temporary_report_path({}, content.format).filename().string();
    auto file = TRY(platform::open_at(dir.get(), temporary_name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    TemporaryName temporary(dir.get(), temporary_name);
    TRY(write_content(file.get(), content));
    TRY(platform::full_sync(file.get()));
    TRY(publish(dir.get(), temporary.name(), file_name));
    // The rename or link is atomic but not yet durable: a power loss before the directory is
    // flushed could lose a report that was already answered as written.
    TRY(platform::full_sync(dir.get()));
    return {};
}

}  // namespace kelvarin::commands
