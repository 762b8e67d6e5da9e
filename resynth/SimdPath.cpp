/*
 * Decides once per process whether the DSP takes the AVX2/FMA path: the environment variable can
 * force the baseline, otherwise the CPU's features decide, and the cached choice is returned on
 * every later call.
 */
#include "resynth/SimdPath.h"

#include <cstdlib>
#include <cstring>

namespace corvane::simd
{
bool avx2fmaSupported() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

static Path choosePath() noexcept
{
    const char* forced = std::getenv ("CORVANE_SIMD");

    // Any other value of the variable leaves the choice to the CPU check.
    if (forced != nullptr && std::strcmp (forced, "baseline") == 0)
        return Path::baseline;

    return avx2fmaSupported() ? Path::avx2fma : Path::baseline;
}

Path activePath() noexcept
{
    // A function-local static: thread-safe initialisation, decided once per process.
    static const Path path = choosePath();
    return path;
}

const char* pathName (Path path) noexcept
{
    return path == Path::avx2fma ? "avx2+fma" : "baseline";
}
} // namespace corvane::simd
