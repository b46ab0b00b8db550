#pragma once
// One way to describe a JSON value as a series of calls, so that a record's fields, their names
// and their order are written once and go either into a value (`JsonBuilder`, for answers and
// events) or straight into text (`CompactJsonWriter`, for the large records saved while a
// transfer runs, where building the value first costs more than writing it).

#include "core/encoding/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

class JsonSink {
public:
    virtual ~JsonSink() = default;

    virtual void begin_object() = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    // Names the member of the open object whose value comes next.
    virtual void key(std::string_view name) = 0;
    virtual void text(std::string_view value) = 0;
    virtual void number(std::uint64_t value) = 0;
    virtual void boolean(bool value) = 0;
    virtual void null() = 0;
    // Any other value (a fraction, a wide integer, a part built as a value elsewhere).
    virtual void value(const OrderedJson& value) = 0;

    // Absent values are written as null.
    void optional_text(const std::optional<std::string>& value) { value ? text(*value) : null(); }
    void optional_number(const std::optional<std::uint64_t>& value) { value ? number(*value) : null(); }

    // One member of the open object, its name and then its value.
    void text_member(std::string_view name, std::string_view value)
    {
        key(name);
        text(value);
    }
    void number_member(std::string_view name, std::uint64_t value)
    {
        key(name);
        number(value);
    }
    void boolean_member(std::string_view name, bool value)
    {
        key(name);
        boolean(value);
    }
};

// Places `value` in the innermost of the `open` containers (as its member `key` when it is an
// object), or as `root` when none is open; answers where the value now lives.
template <typename Value>
Value* place_value(Value& root, const std::vector<Value*>& open, const std::string& key, Value value)
{
    if (open.empty()) {
        root = std::move(value);
        return &root;
    }
    Value& container = *open.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    Value& member = container[key];
    member = std::move(value);
    return &member;
}

// Builds the value the calls describe.
class JsonBuilder final : public JsonSink {
public:
    void begin_object() override { open(OrderedJson::object()); }
    void end_object() override { open_.pop_back(); }
    void begin_array() override { open(OrderedJson::array()); }
    void end_array() override { open_.pop_back(); }
    void key(std::string_view name) override { key_ = name; }
    void text(std::string_view value) override { place(OrderedJson(value)); }
    void number(std::uint64_t value) override { place(OrderedJson(value)); }
    void boolean(bool value) override { place(OrderedJson(value)); }
    void null() override { place(OrderedJson(nullptr)); }
    void value(const OrderedJson& value) override { place(value); }

    // The value once every container opened was closed.
    OrderedJson take() { return std::move(root_); }

private:
    OrderedJson* place(OrderedJson value) { return place_value(root_, open_, key_, std::move(value)); }
    void open(OrderedJson container) { open_.push_back(place(std::move(container))); }

    OrderedJson root_;
    std::vector<OrderedJson*> open_;
    std::string key_;
};

}  // namespace kelvarin::core
