/*
 * Types are inspected at compile time to produce two things from one function: a description that
 * is compared with the command table at registration, and an invoker that is stored for later
 * calls. On a call, the invoker fills one holder per parameter, stops at the first failure with a
 * rejection text, and otherwise moves the held values into the function and converts its result to
 * an answer. Reading trusts the positions in the table, so the signature check must have passed
 * before an invoker is used.
 */
#pragma once
// Turns a typed command body into something the registry can call with a JSON argument object:
// injected values and arguments are read in parameter order, and the first one that cannot be
// had rejects the call before the body runs.

#include "commands/registry/registry_spec.hpp"
#include "core/encoding/json.hpp"
#include "result.hpp"
#include "shell/application.hpp"
#include "shell/channel.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvarin::commands {

// A managed value injected into a command body (the value the setup hook registered for T).
template <typename T>
class State {
public:
    using element_type = T;
    // Managed types must define kManagedName, and its text must equal the name in the table's
    // state list.
    static constexpr std::string_view element_type_name() { return T::kManagedName; }

    explicit State(std::shared_ptr<T> value) : value_(std::move(value)) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_.get(); }
    // Copy this pointer into work that outlasts the call; the State itself shares ownership only
    // while it exists.
    const std::shared_ptr<T>& shared() const { return value_; }

private:
    std::shared_ptr<T> value_;
};

// How an argument of type T is read from the call. Families specialise it for their records:
//     template <> struct ArgumentTraits<CopyRequest> {
//         static constexpr std::string_view kType = "CopyRequest";
//         static Result<CopyRequest> read(const core::Json& value, shell::Application&);
//     };
template <typename T>
struct ArgumentTraits;

template <>
struct ArgumentTraits<std::string> {
    // This text is matched against the argument type written in the command table, so changing it
    // here without changing the table makes registration throw.
    static constexpr std::string_view kType = "text";
    static Result<std::string> read(const core::Json& v, shell::Application&) { return core::read_json_as<std::string>(v); }
};
template <>
struct ArgumentTraits<bool> {
    static constexpr std::string_view kType = "boolean";
    static Result<bool> read(const core::Json& v, shell::Application&) { return core::read_json_as<bool>(v); }
};
template <>
struct ArgumentTraits<std::uint16_t> {
    static constexpr std::string_view kType = "u16";
    static Result<std::uint16_t> read(const core::Json& v, shell::Application&) { return core::read_json_as<std::uint16_t>(v); }
};
template <>
struct ArgumentTraits<std::int32_t> {
    static constexpr std::string_view kType = "i32";
    static Result<std::int32_t> read(const core::Json& v, shell::Application&) { return core::read_json_as<std::int32_t>(v); }
};
template <>
struct ArgumentTraits<std::vector<std::string>> {
    static constexpr std::string_view kType = "text list";
    static Result<std::vector<std::string>> read(const core::Json& v, shell::Application&);
};
template <>
struct ArgumentTraits<shell::Channel> {
    static constexpr std::string_view kType = "channel";
    static Result<shell::Channel> read(const core::Json& v, shell::Application& app);
};
// Any JSON value, unread; for arguments whose reader lives with the body.
template <>
struct ArgumentTraits<core::Json> {
    // A required argument of this type accepts an explicit null and passes it on, because nothing
    // here refuses it; a missing key is still rejected.
    static constexpr std::string_view kType = "JSON value";
    static Result<core::Json> read(const core::Json& v, shell::Application&) { return v; }
};

namespace binding {

// Holds references only, so it must not be kept beyond the one invocation it is built for.
struct CallInput {
    const CommandSpec& spec;
    shell::Application& app;
    const core::Json& arguments;
};

using Invoker = std::function<CommandAnswer(CallInput&)>;

enum class ParameterKind { Application, State, Argument };

struct ParameterDescription {
    ParameterKind kind;
    std::string_view name;     // managed type name, or argument type
    bool optional = false;
};

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsState : std::false_type {};
template <typename T> struct IsState<State<T>> : std::true_type {};

// Whatever is neither the application nor a State counts as an argument, so a parameter type
// without an ArgumentTraits specialisation fails to compile.
template <typename P>
constexpr ParameterKind kind_of()
{
    using V = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<V, shell::Application>)
        return ParameterKind::Application;
    else if constexpr (IsState<V>::value)
        return ParameterKind::State;
    else
        return ParameterKind::Argument;
}

// An optional is described by the type inside it plus the flag: std::optional<std::uint16_t> gives
// "u16" with optional set.
template <typename P>
ParameterDescription describe_parameter()
{
    using V = std::remove_cvref_t<P>;
    if constexpr (kind_of<P>() == ParameterKind::Application) {
        return {ParameterKind::Application, kApplicationHandle};
    } else if constexpr (kind_of<P>() == ParameterKind::State) {
        return {ParameterKind::State, V::element_type_name()};
    } else if constexpr (IsOptional<V>::value) {
        return {ParameterKind::Argument, ArgumentTraits<typename V::value_type>::kType, true};
    } else {
        return {ParameterKind::Argument, ArgumentTraits<V>::kType, false};
    }
}

// Parameter and result types of a function pointer or a lambda.
template <typename F> struct Callable : Callable<decltype(&F::operator())> {};
// The primary template above takes the address of operator(), so a generic lambda or an object
// with overloaded call operators cannot be registered. The member forms below drop the class and
// reduce to this one.
template <typename R, typename... Ps> struct Callable<R (*)(Ps...)> {
    using Return = R;
    using Params = std::tuple<Ps...>;
};
template <typename R, typename... Ps> struct Callable<R(Ps...)> : Callable<R (*)(Ps...)> {};
template <typename C, typename R, typename... Ps> struct Callable<R (C::*)(Ps...) const> : Callable<R (*)(Ps...)> {};
template <typename C, typename R, typename... Ps> struct Callable<R (C::*)(Ps...)> : Callable<R (*)(Ps...)> {};

template <typename F>
std::vector<ParameterDescription> describe(const F&)
{
    using Params = typename Callable<std::decay_t<F>>::Params;
    // Only the function's type is used. Braced initialisation keeps the descriptions in parameter
    // order, which the signature check relies on.
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::vector<ParameterDescription>{describe_parameter<std::tuple_element_t<I, Params>>()...};
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

// Throws std::logic_error when the parameters do not match the table's entry.
void check_signature(const CommandSpec& spec, const std::vector<ParameterDescription>& parameters);

// The text a rejected call answers.
std::string missing_state_text(const CommandSpec& spec, std::string_view state);
std::string invalid_argument_text(const CommandSpec& spec, std::string_view key, std::string_view reason);
std::string missing_key_text(const CommandSpec& spec, std::string_view key);

// Finds argument `key`: nullptr when missing or null.
const core::Json* find_argument(const core::Json& arguments, std::string_view key);

// Where one parameter's value is kept between reading and the call.
template <typename P>
struct Holder {
    // Empty until the parameter is read, so a type needs no default constructor. For an optional
    // argument this is an optional inside an optional: the outer one says it was read, the inner
    // one whether it was given.
    std::optional<std::remove_cvref_t<P>> value;
    // Call only after a successful read. The result refers into the holder, which must live until
    // the body returns.
    std::remove_cvref_t<P>&& take() { return std::move(*value); }
};
// The application is handed on by reference, so only its address is held.
template <>
struct Holder<shell::Application&> {
    shell::Application* value = nullptr;
    shell::Application& take() { return *value; }
};

// Counts the arguments that precede parameter I, giving its index in the table's argument list.
// For (State, State, std::string, bool), the bool at I = 3 has one argument before it and gets
// slot 1. For injected parameters the number is computed but not used.
template <typename Params, std::size_t I>
constexpr std::size_t argument_slot()
{
    return []<std::size_t... J>(std::index_sequence<J...>) {
        return ((kind_of<std::tuple_element_t<J, Params>>() == ParameterKind::Argument ? 1 : 0) + ... + 0);
    }(std::make_index_sequence<I>{});
}

// Fills the holder and returns true, or sets the rejection text and returns false with the holder
// left empty.
template <typename P>
bool read_parameter(Holder<P>& holder, CallInput& in, std::size_t argument_index, std::string& rejection)
{
    using V = std::remove_cvref_t<P>;
    if constexpr (kind_of<P>() == ParameterKind::Application) {
        holder.value = &in.app;
        return true;
    } else if constexpr (kind_of<P>() == ParameterKind::State) {
        // Looked up on each call, so a state that is not set up rejects this call and not the
        // registration.
        auto value = in.app.template state<typename V::element_type>();
        if (!value) {
            rejection = missing_state_text(in.spec, V::element_type_name());
            return false;
        }
        holder.value.emplace(std::move(value));
        return true;
    } else {
        const auto& key = in.spec.arguments[argument_index].key;
        const core::Json* found = find_argument(in.arguments, key);
        if constexpr (IsOptional<V>::value) {
            if (!found) {
                // Engages the outer optional with an empty inner one; leaving the holder itself
                // empty would make take() dereference nothing.
                holder.value.emplace(std::nullopt);
                return true;
            }
            auto read = ArgumentTraits<typename V::value_type>::read(*found, in.app);
            // A value that is given but unreadable rejects the call; it is not treated as absent.
            if (read.is_error()) {
                rejection = invalid_argument_text(in.spec, key, read.error().details());
                return false;
            }
            holder.value.emplace(read.release_value());
            return true;
        } else {
            // A null required argument is read (and refused by its reader as the wrong type).
            if (!found && !(in.arguments.is_object() && in.arguments.contains(std::string(key)))) {
                rejection = invalid_argument_text(in.spec, key, missing_key_text(in.spec, key));
                return false;
            }
            // The conditional yields a temporary copy that ends with this statement, so a reader
            // must return a value that does not point into its input.
            auto read = ArgumentTraits<V>::read(found ? *found : core::Json(nullptr), in.app);
            if (read.is_error()) {
                rejection = invalid_argument_text(in.spec, key, read.error().details());
                return false;
            }
            holder.value.emplace(read.release_value());
            return true;
        }
    }
}

// An empty optional becomes JSON null, and nested optionals are unwrapped by recursion until a
// plain value is left.
template <typename T>
core::OrderedJson to_answer_value(T&& value)
{
    using V = std::remove_cvref_t<T>;
    if constexpr (IsOptional<V>::value) {
        if (!value)
            return nullptr;
        return to_answer_value(std::move(*value));
    } else {
        return core::OrderedJson(std::forward<T>(value));
    }
}

template <typename R>
CommandAnswer to_answer(R&& result)
{
    using V = std::remove_cvref_t<R>;
    // A body that builds its own answer passes through untouched, which is how it can answer in
    // pieces or with its own error object.
    if constexpr (std::is_same_v<V, CommandAnswer>) {
        return std::forward<R>(result);
    } else if constexpr (std::is_same_v<V, Result<void>>) {
        if (result.is_error())
            return CommandAnswer::failure(result.error());
        return CommandAnswer::success(nullptr);
    } else {
        if (result.is_error())
            return CommandAnswer::failure(result.error());
        return CommandAnswer::success(to_answer_value(result.release_value()));
    }
}

template <typename F>
Invoker make_invoker(F function)
{
    using Params = typename Callable<std::decay_t<F>>::Params;
    // The function is stored once and serves every call of the command, so anything it captures is
    // shared between calls.
    return [fn = std::move(function)](CallInput& in) mutable -> CommandAnswer {
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> CommandAnswer {
            std::tuple<Holder<std::tuple_element_t<I, Params>>...> holders;
            std::string rejection;
            // The fold runs left to right and stops at the first false, so the rejection names the
            // earliest parameter that failed. With no parameters it is true and the body runs
            // directly.
            bool complete = (read_parameter<std::tuple_element_t<I, Params>>(
                                 std::get<I>(holders), in, argument_slot<Params, I>(), rejection) &&
                             ...);
            if (!complete)
                return CommandAnswer::rejection(std::move(rejection));
            return to_answer(fn(std::get<I>(holders).take()...));
        }(std::make_index_sequence<std::tuple_size_v<Params>>{});
    };
}

}  // namespace binding
}  // namespace kelvarin::commands
