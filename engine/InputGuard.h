#pragma once

#include <cmath>
#include <limits>

/**
    What the engines and the dry path take from the host: input beyond 60 dB over full scale is no
    audio a mix carries, and non-finite input none at all. Limiting it here keeps every sum,
    spectrum and product downstream finite.
*/
namespace InputGuard
{
/** The largest magnitude taken in. */
constexpr float inputLimit = 1000.0f;

/** True when the sample is taken as it is (also the cheap test that vectorises). */
inline bool isWithinLimit (float x) noexcept
{
    return std::abs (x) <= inputLimit; // false for NaN
}

/** A sample as it is taken in: non-finite becomes 0, beyond the limit the limit with its sign. */
inline float guarded (float x) noexcept
{
    const auto magnitude = std::abs (x);

    if (magnitude <= inputLimit)
        return x;

    return magnitude <= std::numeric_limits<float>::max() ? std::copysign (inputLimit, x) : 0.0f;
}
} // namespace InputGuard
