/*
 * Keeps a text as pointer, size and a flag saying whether the bytes are its own to free. Copying
 * an owned text allocates new bytes, while copying a borrowed one shares the pointer. The empty
 * state points at a literal and owns nothing, so viewing or releasing it needs no null check.
 */
#include "core/pipeline/result_text.hpp"

#include <cstring>
#include <ostream>
#include <utility>

namespace kelvarin::core::pipeline {

ResultText ResultText::borrowed(std::string_view text)
{
    ResultText borrowed;
    borrowed.data_ = text.data();
    borrowed.size_ = static_cast<std::uint32_t>(text.size());
    return borrowed;
}

ResultText ResultText::borrowed_if_same(std::string_view text, std::optional<std::string_view> kept)
{
    // Borrows from the kept text, not from the equal argument, whose bytes may not live as long.
    return kept && *kept == text ? borrowed(*kept) : ResultText(text);
}

ResultText::ResultText(ResultText&& other) noexcept
    : data_(std::exchange(other.data_, "")), size_(std::exchange(other.size_, 0)),
      owned_(std::exchange(other.owned_, false))
{
}

ResultText& ResultText::operator=(const ResultText& other)
{
    // Without this check, release would free the very bytes about to be copied.
    if (this != &other) {
        release();
        copy_from(other);
    }
    return *this;
}

ResultText& ResultText::operator=(ResultText&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, "");
        size_ = std::exchange(other.size_, 0);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

void ResultText::assign_owned(std::string_view text)
{
    // Leaves the fields untouched, so callers must start from the empty state.
    if (text.empty())
        return;
    auto* copy = new char[text.size()];
    std::memcpy(copy, text.data(), text.size());
    data_ = copy;
    size_ = static_cast<std::uint32_t>(text.size());
    owned_ = true;
}

void ResultText::copy_from(const ResultText& other)
{
    if (other.owned_) {
        assign_owned(other.view());
    } else {
        // The flag is not set here; it is already false in a new or released object.
        data_ = other.data_;
        size_ = other.size_;
    }
}

void ResultText::release()
{
    if (owned_)
        delete[] data_;
    data_ = "";
    size_ = 0;
    owned_ = false;
}

std::ostream& operator<<(std::ostream& out, const ResultText& text)
{
    return out << text.view();
}

}  // namespace kelvarin::core::pipeline
