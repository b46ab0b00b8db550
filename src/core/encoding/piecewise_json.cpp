#include "core/encoding/piecewise_json.hpp"

namespace kelvarin::core {

PiecewiseCompactJson::PiecewiseCompactJson(std::size_t piece_bytes, TextPieces out)
    : piece_bytes_(piece_bytes), out_(std::move(out))
{
}

void PiecewiseCompactJson::hand_on()
{
    taken_ = out_(piece_);
    piece_.clear();
}

bool PiecewiseCompactJson::finish()
{
    if (taken_ && !piece_.empty())
        hand_on();
    return taken_;
}

std::size_t compact_json_length(const std::function<void(JsonSink&)>& write)
{
    std::size_t length = 0;
    // Every write is counted and let go at once: only one scalar's text is held at a time.
    PiecewiseCompactJson counted(0, [&length](std::string_view piece) {
        length += piece.size();
        return true;
    });
    write(counted);
    counted.finish();
    return length;
}

}  // namespace kelvarin::core
