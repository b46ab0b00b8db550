/*
 * Stores one value of the JSON being built and returns its address, which holds while that
 * container is open because siblings are added only after it closes.
 */
#include "core/encoding/json_sink.hpp"

namespace kelvarin::core {

OrderedJson* JsonBuilder::place(OrderedJson value)
{
    if (open_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    OrderedJson& container = *open_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    OrderedJson& member = container[key_];
    member = std::move(value);
    return &member;
}

}  // namespace kelvarin::core
