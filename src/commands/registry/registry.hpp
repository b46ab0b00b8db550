#pragma once
// The program's IPC commands: the table of every command the page may call (name, argument
// keys and types, injected state, execution mode), the bodies registered against it, and the
// dispatch of one call. A command is answered only once its body is registered; until then it
// is not handled and is refused like an unknown name.
//
// A family registers its bodies as plain typed functions; their parameters are read in order,
// injected values first, then the arguments of the table:
//
//     Result<void> delete_project(State<ProjectOperationGate> gate, State<Db> db,
//                                 std::string id, bool keep_files);
//     registry.implement("delete_project", &delete_project);
//
// `implement` checks the function against the table (same injected types, same argument
// types and optionality) and refuses a mismatch at start-up.

#include "commands/registry/registry_binding.hpp"
#include "commands/registry/registry_spec.hpp"
#include "core/encoding/json.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

using Responder = std::function<void(CommandAnswer)>;

class CommandRegistry {
public:
    CommandRegistry(shell::Application& app, std::span<const CommandSpec> table);

    // Registers the body of `name`; throws std::logic_error when the name is not in the table,
    // already has a body, or the function does not match the table's entry.
    template <typename F>
    void implement(std::string_view name, F&& function)
    {
        const auto& spec = spec_for(name);
        binding::check_signature(spec, binding::describe(function));
        add_body(spec, binding::make_invoker(std::forward<F>(function)));
    }

    // Dispatches one call; `respond` is called exactly once, on whichever thread the command
    // finished.
    void dispatch(std::string_view name, core::Json arguments, Responder respond);

    bool is_answered(std::string_view name) const;
    std::span<const CommandSpec> table() const { return table_; }

private:
    struct Entry {
        const CommandSpec* spec;
        binding::Invoker invoke;
    };

    const CommandSpec& spec_for(std::string_view name) const;
    void add_body(const CommandSpec& spec, binding::Invoker invoke);
    CommandAnswer run(const Entry& entry, const core::Json& arguments);
    CommandAnswer abnormal_end(const CommandSpec& spec, std::string_view failure);

    shell::Application& app_;
    std::span<const CommandSpec> table_;
    std::vector<Entry> entries_;
};

// The shell's plain rejection texts.
std::string command_not_found_text(std::string_view name);
// An argument `key` of `command` that cannot be read, for `reason`.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Registers the bodies of every command family that exists (see registry_bodies.cpp).
void register_command_bodies(CommandRegistry& registry);

}  // namespace kelvarin::commands
