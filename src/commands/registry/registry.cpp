/*
 * Holds the registered command bodies and carries one call from its name to its answer.
 * Registration looks the name up in the table, compares the function's parameters with that entry
 * and appends the body. Dispatch finds the body, packs it with the arguments and responder into a
 * job, and hands the job to the thread or pool its mode asks for; there the body runs and an
 * escaped exception becomes a failure answer. Jobs point into the entry list, so registration must
 * be finished before the first dispatch.
 */
#include "commands/registry/registry.hpp"

#include "core/log.hpp"
#include "shell/event_bus.hpp"

#include <fmt/format.h>

namespace kelvarin::commands {

namespace {

// Builds the list shown in a mismatch message, for example "text, optional u16".
std::string describe_parameters(const std::vector<binding::ParameterDescription>& parameters)
{
    std::string text;
    for (const auto& p : parameters)
        text += fmt::format("{}{}{}", text.empty() ? "" : ", ", p.optional ? "optional " : "", p.name);
    return text;
}

}  // namespace

Result<std::vector<std::string>> ArgumentTraits<std::vector<std::string>>::read(const core::Json& v,
                                                                                   shell::Application&)
{
    if (!v.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(v)));
    std::vector<std::string> texts;
    // One element that cannot be read fails the whole list; an empty array gives an empty list.
    for (const auto& element : v)
        texts.push_back(TRY(core::read_json_as<std::string>(element)));
    return texts;
}

Result<shell::Channel> ArgumentTraits<shell::Channel>::read(const core::Json& v, shell::Application& app)
{
    // Stays empty both for a value that is not a string and for a string that does not parse, so
    // both get the same refusal below.
    std::optional<std::string> id;
    if (v.is_string())
        id = shell::parse_channel_reference(v.get_ref<const std::string&>());
    if (!id)
        return AppError::json(fmt::format("invalid type: {}, expected a channel reference __CHANNEL__:<id>",
                                          core::describe_json_value(v)));
    return shell::Channel(app.events(), *id);
}

namespace binding {

void check_signature(const CommandSpec& spec, const std::vector<ParameterDescription>& parameters)
{
    // Injected values come before arguments, so a body that declares an argument ahead of a state
    // fails the comparison even when the set of types is the same.
    std::vector<ParameterDescription> expected;
    for (auto state : spec.state)
        expected.push_back({state == kApplicationHandle ? ParameterKind::Application : ParameterKind::State, state});
    for (const auto& argument : spec.arguments)
        expected.push_back({ParameterKind::Argument, argument.type, argument.optional});
    // The length is compared first, which keeps the loop from indexing past the shorter list.
    bool same = expected.size() == parameters.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i) {
        same = expected[i].kind == parameters[i].kind && expected[i].name == parameters[i].name &&
               expected[i].optional == parameters[i].optional;
    }
    if (!same)
        throw std::logic_error(fmt::format("the body of {} takes ({}) but the command table gives ({})", spec.name,
                                           describe_parameters(parameters), describe_parameters(expected)));
}

std::string missing_state_text(const CommandSpec& spec, std::string_view state)
{
    return fmt::format("state `{}` is not managed for command `{}`", state, spec.name);
}

std::string invalid_argument_text(const CommandSpec& spec, std::string_view key, std::string_view reason)
{
    return invalid_args_text(spec.name, key, reason);
}

std::string missing_key_text(const CommandSpec& spec, std::string_view key)
{
    return fmt::format("command {} missing required key {}", spec.name, key);
}

const core::Json* find_argument(const core::Json& arguments, std::string_view key)
{
    if (!arguments.is_object())
        return nullptr;
    // The returned pointer refers into the caller's arguments and is valid only while they live.
    // Null is reported like a missing key, so a caller that must tell them apart has to look at
    // the object again.
    auto it = arguments.find(std::string(key));
    if (it == arguments.end() || it->is_null())
        return nullptr;
    return &*it;
}

}  // namespace binding

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

CommandRegistry::CommandRegistry(shell::Application& app, std::span<const CommandSpec> table) : app_(app), table_(table)
{
}

// Returns a reference into the table, and entries keep its address. The span does not own its
// storage, so the table must outlive the registry.
const CommandSpec& CommandRegistry::spec_for(std::string_view name) const
{
    for (const auto& spec : table_) {
        if (spec.name == name)
            return spec;
    }
    throw std::logic_error(fmt::format("{} is not in the command table", name));
}

// Refusing a second body keeps names unique in the list, which lets dispatch take whichever entry
// matches.
void CommandRegistry::add_body(const CommandSpec& spec, binding::Invoker invoke)
{
    if (is_answered(spec.name))
        throw std::logic_error(fmt::format("{} already has a body", spec.name));
    entries_.push_back({&spec, std::move(invoke)});
}

bool CommandRegistry::is_answered(std::string_view name) const
{
    for (const auto& entry : entries_) {
        if (entry.spec->name == name)
            return true;
    }
    return false;
}

// Parameter reading happens inside the same try block as the body, so an exception from an
// argument reader is answered in the same way as one from the body.
CommandAnswer CommandRegistry::run(const Entry& entry, const core::Json& arguments)
{
    const auto& spec = *entry.spec;
    try {
        binding::CallInput input{spec, app_, arguments};
        return entry.invoke(input);
    } catch (const std::exception& e) {
        return abnormal_end(spec, e.what());
    } catch (...) {
        return abnormal_end(spec, "unknown failure");
    }
}

CommandAnswer CommandRegistry::abnormal_end(const CommandSpec& spec, std::string_view failure)
{
    core::log_target("kelvarin_lib::commands")->error("command {} ended abnormally: {}", spec.name, failure);
    // The table's choice of text applies to blocking commands alone; a sync or async command
    // answers the internal error whatever its entry says. A prefix of "X: {}" with the failure
    // "disk full" answers "X: disk full".
    if (spec.mode == ExecutionMode::AsyncBlocking && spec.abnormal_end == AbnormalEnd::Prefixed)
        return CommandAnswer::failure(AppError::other(fmt::format(fmt::runtime(spec.abnormal_prefix), failure)));
    if (spec.mode == ExecutionMode::AsyncBlocking && spec.abnormal_end == AbnormalEnd::FailureText)
        return CommandAnswer::failure(AppError::other(std::string(failure)));
    return CommandAnswer::failure(AppError::internal());
}

void CommandRegistry::dispatch(std::string_view name, core::Json arguments, Responder respond)
{
    const Entry* found = nullptr;
    for (const auto& entry : entries_) {
        if (entry.spec->name == name)
            found = &entry;
    }
    // A name without a body is not handled, exactly like a name the program does not know.
    if (!found) {
        respond(CommandAnswer::rejection(command_not_found_text(name)));
        return;
    }
    // The job owns the arguments and the responder, since the caller's copies are gone by the time
    // a pool runs it. It holds the registry and entry by pointer, so both must stay in place until
    // it ends.
    auto job = [this, found, arguments = std::move(arguments), respond = std::move(respond)] {
        respond(run(*found, arguments));
    };
    switch (found->spec->mode) {
    case ExecutionMode::Sync:
        app_.run_on_main_thread(std::move(job));
        break;
    case ExecutionMode::Async:
        app_.async_pool().submit(std::move(job));
        break;
    case ExecutionMode::AsyncBlocking:
        if (runs_on_volume_lane(found->spec->name))
            app_.volume_pool().submit(std::move(job));
        else
            app_.blocking_pool().submit(std::move(job));
        break;
    }
}

}  // namespace kelvarin::commands
