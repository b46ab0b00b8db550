#include "shell/window/window_state.hpp"

#include "core/json.hpp"
#include "core/uuid.hpp"
#include "platform/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kelvarin::shell::window {

namespace {

// The state file is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kMaxStateFileBytes = 1 << 20;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Result<std::optional<std::string>> read_state_text(const std::filesystem::path& file)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec == std::errc::no_such_file_or_directory)
        return std::optional<std::string>{};
    if (ec)
        return AppError::io(ec.value());
    if (size > kMaxStateFileBytes)
        return AppError::other("窗口状态文件过大");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return AppError::io(errno);
    std::ostringstream text;
    text << in.rdbuf();
    return std::optional<std::string>(text.str());
}

Result<WindowFrame> parse_frame(const core::Json& value)
{
    auto entry = TRY(core::JsonObjectReader::of(value, "a window frame"));
    WindowFrame frame;
    frame.width = TRY(entry.required<std::int32_t>("width"));
    frame.height = TRY(entry.required<std::int32_t>("height"));
    frame.x = TRY(entry.required<std::int32_t>("x"));
    frame.y = TRY(entry.required<std::int32_t>("y"));
    frame.maximized = TRY(entry.required<bool>("maximized"));
    frame.visible = TRY(entry.required<bool>("visible"));
    frame.decorated = TRY(entry.required<bool>("decorated"));
    frame.fullscreen = TRY(entry.required<bool>("fullscreen"));
    if (frame.width <= 0 || frame.height <= 0)
        return AppError::json("window size must be positive");
    return frame;
}

core::OrderedJson frame_json(const WindowFrame& frame)
{
    core::OrderedJson entry = core::OrderedJson::object();
    entry["width"] = frame.width;
    entry["height"] = frame.height;
    entry["x"] = frame.x;
    entry["y"] = frame.y;
    entry["maximized"] = frame.maximized;
    entry["visible"] = frame.visible;
    entry["decorated"] = frame.decorated;
    entry["fullscreen"] = frame.fullscreen;
    return entry;
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = platform::sys().write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Temporary file beside the target, synced, renamed over it, then the directory synced: the
// rename is atomic, and durable only once its directory is.
Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view content)
{
    auto directory = file.parent_path();
    Descriptor dir(platform::sys().openat(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.get() < 0)
        return AppError::io(errno);
    auto temporary = "." + file.filename().string() + "." + core::Uuid::random_v4().simple() + ".tmp";
    {
        Descriptor out(platform::sys().openat(dir.get(), temporary.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (out.get() < 0)
            return AppError::io(errno);
        auto written = write_all(out.get(), content);
        if (written)
            written = platform::full_sync(out.get());
        if (written.is_error()) {
            platform::sys().unlinkat(dir.get(), temporary.c_str(), 0);
            return written;
        }
    }
    if (platform::sys().renameat2(dir.get(), temporary.c_str(), dir.get(), file.filename().c_str(), 0) != 0) {
        auto error = AppError::io(errno);
        platform::sys().unlinkat(dir.get(), temporary.c_str(), 0);
        return error;
    }
    return platform::full_sync(dir.get());
}

}  // namespace

Result<std::optional<WindowFrame>> read_window_frame(const std::filesystem::path& file, std::string_view label)
{
    auto text = TRY(read_state_text(file));
    if (!text)
        return std::optional<WindowFrame>{};
    auto document = TRY(core::parse_json_strict(*text));
    auto windows = TRY(core::JsonObjectReader::of(document, "a map of window frames"));
    auto entry = windows.json().find(std::string(label));
    if (entry == windows.json().end())
        return std::optional<WindowFrame>{};
    return std::optional<WindowFrame>(TRY(parse_frame(*entry)));
}

Result<void> write_window_frame(const std::filesystem::path& file, std::string_view label, const WindowFrame& frame)
{
    core::OrderedJson document = core::OrderedJson::object();
    if (auto text = read_state_text(file); text && *text) {
        if (auto existing = core::parse_ordered_json_strict(**text); existing && existing->is_object())
            document = existing.release_value();
    }
    document[std::string(label)] = frame_json(frame);
    return replace_file_atomically(file, core::to_pretty_json(document));
}

bool frame_reachable(const WindowFrame& frame, const std::vector<ScreenArea>& monitors)
{
    return std::any_of(monitors.begin(), monitors.end(), [&](const ScreenArea& m) {
        int overlap_x = std::min(frame.x + frame.width, m.x + m.width) - std::max(frame.x, m.x);
        bool top_strip_inside = frame.y >= m.y && frame.y + kMinimumVisibleEdge <= m.y + m.height;
        return overlap_x >= kMinimumVisibleEdge && top_strip_inside;
    });
}

}  // namespace kelvarin::shell::window
