#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/** The performer model a renderer runs. The values are stored nowhere but are compared with the
    "mode"/"vocal_renderer" choice indices, so they must not change. */
enum class RendererKind : int
{
    electricDI = 0,
    universalA = 1,
    universalB = 2
};

/** One fixed seed per variation: DEFAULT, VAR 1 .. VAR 6. A variation always renders the same
    performance because its seed never changes. */
inline constexpr std::array<std::uint32_t, 7> variationSeeds{ 260902u, 381731u, 517903u, 112358u,
                                                              314159u, 642119u, 947521u };

inline constexpr std::uint32_t defaultSeed = variationSeeds[0];

/** Maps a seed back to its variation index; any seed that is not one of VAR 1 .. VAR 6 gives 0. */
constexpr int variationIndexForSeed (std::uint32_t seed) noexcept
{
    for (int i = 1; i < (int) variationSeeds.size(); ++i)
        if (variationSeeds[(std::size_t) i] == seed)
            return i;

    return 0;
}
