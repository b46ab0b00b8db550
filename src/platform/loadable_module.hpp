#pragma once
// Code the program carries inside itself but maps only when it needs it: a shared object kept
// as bytes in the executable, loaded from an anonymous memory file. Being part of the executable,
// it is always the build of the program that runs (an update replaces the one file), and needs
// no place on disk beside it.

#include "result.hpp"

#include <span>
#include <string>

namespace kelvarin::platform {

class LoadableModule {
public:
    // Loads the shared object `image` under `name` (shown in /proc/self/maps), resolving every
    // symbol now, so a missing library or symbol fails here and not later in a call. The module
    // stays loaded for the life of the process: code it registered with other libraries (GTK
    // types, callbacks) may be called until the end.
    static Result<LoadableModule> load(const std::string& name, std::span<const unsigned char> image);

    // The address of the exported `symbol`; an error naming it when the module has none.
    Result<void*> symbol(const char* symbol) const;

private:
    explicit LoadableModule(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace kelvarin::platform
