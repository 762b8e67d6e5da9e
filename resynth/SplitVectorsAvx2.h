#pragma once

// Lane shuffles shared by the AVX2/FMA sources of the real transforms (compiled with -mavx2
// -mfma). Internal linkage, so that nothing compiled for AVX2 can stand in for baseline code at
// link time; include only from *Avx2.cpp sources.

#include <immintrin.h>

namespace
{
// Lanes in reverse order.
inline __m256 reverseLanes (__m256 v) noexcept
{
    return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
}

// 16 interleaved values (pairs) into the eight first and the eight second members of the pairs.
inline void deinterleave (const float* pairs, __m256& first, __m256& second) noexcept
{
    const __m256 v0 = _mm256_loadu_ps (pairs), v1 = _mm256_loadu_ps (pairs + 8);
    // Within each 128-bit lane: pairs 0, 1 of v0 then of v1; the 64-bit permutation puts the
    // four pieces in order.
    const __m256 a = _mm256_shuffle_ps (v0, v1, _MM_SHUFFLE (2, 0, 2, 0));
    const __m256 b = _mm256_shuffle_ps (v0, v1, _MM_SHUFFLE (3, 1, 3, 1));
    first = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (a), _MM_SHUFFLE (3, 1, 2, 0)));
    second = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (b), _MM_SHUFFLE (3, 1, 2, 0)));
}

// The inverse of deinterleave: pairs (first[i], second[i]) stored as 16 consecutive values.
inline void interleave (__m256 first, __m256 second, float* pairs) noexcept
{
    const __m256 low = _mm256_unpacklo_ps (first, second), high = _mm256_unpackhi_ps (first, second);
    _mm256_storeu_ps (pairs, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (pairs + 8, _mm256_permute2f128_ps (low, high, 0x31));
}
} // namespace
