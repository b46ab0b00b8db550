#pragma once
// An iterator over a compact list that hands out each element as a value put together when read
// (`list[index]`), for lists that keep no element as it is handed out.

#include <cstddef>
#include <iterator>

namespace kelvarin::core {

template <typename List, typename Value>
class BuiltOnReadIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    BuiltOnReadIterator() = default;
    BuiltOnReadIterator(const List* list, std::size_t at) : list_(list), at_(at) {}
    Value operator*() const { return (*list_)[at_]; }
    BuiltOnReadIterator& operator++()
    {
        ++at_;
        return *this;
    }
    BuiltOnReadIterator operator++(int)
    {
        auto before = *this;
        ++at_;
        return before;
    }
    bool operator==(const BuiltOnReadIterator& other) const { return at_ == other.at_; }

private:
    const List* list_ = nullptr;
    std::size_t at_ = 0;
};

}  // namespace kelvarin::core
