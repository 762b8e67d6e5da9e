// The AVX2/FMA loops of RealFFT (compiled with -mavx2 -mfma; only called when setSize chose that
// path, which needs N / 2 to be a multiple of 8). The same formulas as the baseline loops, eight
// bins at a time; the mirrors N / 2 - k of eight consecutive bins are eight consecutive values in
// reverse order.

#include "resynth/RealFFT.h"

#include "resynth/SplitVectorsAvx2.h"

void RealFFT::splitSamplesVector (const float* x) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    float* const zRe = timeWork.data();
    float* const zIm = zRe + m;
    // With M a multiple of 8 the loop covers all M pairs with no tail; each step takes 16 samples
    // into 8 even and 8 odd values.
    for (std::uint64_t k = 0; k < m; k += 8)
    {
        __m256 even, odd;
        deinterleave (x + 2 * k, even, odd);
        _mm256_storeu_ps (zRe + k, even);
        _mm256_storeu_ps (zIm + k, odd);
    }
}

std::uint64_t RealFFT::binsVector (float* binRe, float* binIm) const noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    const float* const sRe = frequencyWork.data();
    const float* const sIm = sRe + m;
    const float* const twRe = twiddleRe.data();
    const float* const twIm = twiddleIm.data();
    const __m256 half = _mm256_set1_ps (0.5f);
    // Starts at 1 because bins 0 and M pair with S[0] and stay with the scalar loop.
    std::uint64_t k = 1;
    for (; k + 8 <= m; k += 8)
    {
        // Lane j needs S[M - k - j]. The eight mirrors are the consecutive indices M - k - 7 .. M
        // - k, so one load, reversed, lines them up. For M = 16 and k = 1 the load covers 8 .. 15
        // and lane 0 gets 15. Since k + 8 <= M, the lowest mirror index is at least 1.
        const std::uint64_t mirror = m - k - 7; // bins M - k - 7 .. M - k
        const __m256 a = _mm256_loadu_ps (sRe + k), b = _mm256_loadu_ps (sIm + k);
        const __m256 c = reverseLanes (_mm256_loadu_ps (sRe + mirror));
        const __m256 d = reverseLanes (_mm256_loadu_ps (sIm + mirror));
        const __m256 evenRe = _mm256_mul_ps (half, _mm256_add_ps (a, c));
        const __m256 evenIm = _mm256_mul_ps (half, _mm256_sub_ps (b, d));
        const __m256 oddRe = _mm256_mul_ps (half, _mm256_add_ps (b, d));
        const __m256 oddIm = _mm256_mul_ps (half, _mm256_sub_ps (c, a));
        const __m256 wr = _mm256_loadu_ps (twRe + k), wi = _mm256_loadu_ps (twIm + k);
        // The fused multiply-subtract rounds once, so results can differ in the last bits from the
        // scalar loop's.
        _mm256_storeu_ps (binRe + k,
                          _mm256_add_ps (evenRe, _mm256_fmsub_ps (wr, oddRe, _mm256_mul_ps (wi, oddIm))));
        _mm256_storeu_ps (binIm + k,
                          _mm256_add_ps (evenIm, _mm256_fmadd_ps (wr, oddIm, _mm256_mul_ps (wi, oddRe))));
    }
    // The first bin not written. For M = 8 no step fits (1 + 8 > 8), so 1 is returned and every
    // bin stays with the scalar loop.
    return k;
}

std::uint64_t RealFFT::prepareInverseVector (const float* binRe, const float* binIm) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    float* const sRe = frequencyWork.data();
    float* const sIm = sRe + m;
    const float* const twRe = twiddleRe.data();
    const float* const twIm = twiddleIm.data();
    // Starts at 1 because bin 0 needs its imaginary parts zeroed. The mirrors here stay within 1
    // .. M - 1, so no lane needs that.
    std::uint64_t k = 1;
    for (; k + 8 <= m; k += 8)
    {
        const std::uint64_t mirror = m - k - 7;
        const __m256 a = _mm256_loadu_ps (binRe + k), b = _mm256_loadu_ps (binIm + k);
        const __m256 c = reverseLanes (_mm256_loadu_ps (binRe + mirror));
        const __m256 d = reverseLanes (_mm256_loadu_ps (binIm + mirror));
        const __m256 evenRe = _mm256_add_ps (a, c), evenIm = _mm256_sub_ps (b, d);
        const __m256 diffRe = _mm256_sub_ps (a, c), diffIm = _mm256_add_ps (b, d);
        // The conjugate twiddle: (wr, -wi).
        const __m256 wr = _mm256_loadu_ps (twRe + k), wi = _mm256_loadu_ps (twIm + k);
        // diff times (wr, -wi) expanded: oddRe = diffRe wr + diffIm wi, and oddIm = diffIm wr -
        // diffRe wi.
        const __m256 oddRe = _mm256_fmadd_ps (diffRe, wr, _mm256_mul_ps (diffIm, wi));
        const __m256 oddIm = _mm256_fmsub_ps (diffIm, wr, _mm256_mul_ps (diffRe, wi));
        _mm256_storeu_ps (sRe + k, _mm256_sub_ps (evenRe, oddIm));
        _mm256_storeu_ps (sIm + k, _mm256_add_ps (evenIm, oddRe));
    }
    return k;
}

void RealFFT::joinSamplesVector (float* x) const noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    const float* const zRe = timeWork.data();
    const float* const zIm = zRe + m;
    // Steps of 8 cover all M values exactly since M is a multiple of 8; each step writes 16
    // samples.
    for (std::uint64_t k = 0; k < m; k += 8)
        interleave (_mm256_loadu_ps (zRe + k), _mm256_loadu_ps (zIm + k), x + 2 * k);
}
