#include "platform/loadable_module.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <string_view>

namespace kelvarin::platform {

Result<LoadableModule> LoadableModule::load(const std::string& name, std::span<const unsigned char> image)
{
    if (image.empty())
        return AppError::other(fmt::format("模块 {} 未编入本程序", name));
    UniqueFd file(::memfd_create(name.c_str(), MFD_CLOEXEC));
    if (file.get() < 0)
        return AppError::io(errno, fmt::format("无法为模块 {} 创建内存文件", name));
    TRY(write_all(file.get(), std::string_view(reinterpret_cast<const char*>(image.data()), image.size())));
    // The loader opens the file through its descriptor's path, and answers a path it has loaded
    // before with that earlier module: the descriptor stays open while the module is loaded (for
    // good), so its number, and with it the path, is never another module's.
    auto path = fmt::format("/proc/self/fd/{}", file.get());
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return AppError::other(fmt::format("无法加载模块 {}: {}", name, reason ? reason : "未知原因"));
    }
    (void)file.release();
    return LoadableModule(handle);
}

Result<void*> LoadableModule::symbol(const char* symbol) const
{
    ::dlerror();
    void* address = ::dlsym(handle_, symbol);
    if (!address)
        return AppError::other(fmt::format("模块中没有 {}", symbol));
    return address;
}

}  // namespace kelvarin::platform
