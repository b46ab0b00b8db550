#pragma once
// A command body that is handed the whole application takes its managed state from it here; a
// state that was never set up is an internal fault the user can only report.

#include "result.hpp"
#include "shell/application.hpp"

#include <memory>

namespace kelvarin::commands {

template <typename T>
Result<std::shared_ptr<T>> managed_state(shell::Application& app)
{
    auto value = app.managed().get<T>();
    if (!value)
        return AppError::other("内部状态错误");
    return value;
}

}  // namespace kelvarin::commands
