#pragma once
// An iterator over a compact list that hands out each element as a value put together when read
// (`list[index]`), for lists that keep no element as it is handed out. It moves by index, so it
// serves the algorithms that jump (a binary search over a sorted list) as well as a plain loop.

#include <compare>
#include <cstddef>
#include <iterator>

namespace kelvarin::core {

template <typename List, typename Value>
class BuiltOnReadIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    BuiltOnReadIterator() = default;
    BuiltOnReadIterator(const List* list, std::size_t at) : list_(list), at_(at) {}
    Value operator*() const { return (*list_)[at_]; }
    Value operator[](difference_type n) const { return (*list_)[at_ + n]; }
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
    BuiltOnReadIterator& operator--()
    {
        --at_;
        return *this;
    }
    BuiltOnReadIterator operator--(int)
    {
        auto before = *this;
        --at_;
        return before;
    }
    BuiltOnReadIterator& operator+=(difference_type n)
    {
        at_ += n;
        return *this;
    }
    BuiltOnReadIterator& operator-=(difference_type n)
    {
        at_ -= n;
        return *this;
    }
    friend BuiltOnReadIterator operator+(BuiltOnReadIterator it, difference_type n) { return it += n; }
    friend BuiltOnReadIterator operator+(difference_type n, BuiltOnReadIterator it) { return it += n; }
    friend BuiltOnReadIterator operator-(BuiltOnReadIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const BuiltOnReadIterator& a, const BuiltOnReadIterator& b)
    {
        return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    bool operator==(const BuiltOnReadIterator& other) const { return at_ == other.at_; }
    auto operator<=>(const BuiltOnReadIterator& other) const { return at_ <=> other.at_; }

private:
    const List* list_ = nullptr;
    std::size_t at_ = 0;
};

}  // namespace kelvarin::core
