// The AVX2/FMA packing and unpacking of HalfBinRealFFT (compiled with -mavx2 -mfma; only called
// when setSize chose that path, which needs M = N / 2 to be a multiple of 16). The same formulas as
// the baseline stages, eight bands at a time; a band k and its mirror M - 1 - k are computed
// together, the mirrors of eight consecutive bands being eight consecutive bands in reverse order.
// Each of the bands M / 2 - 1 and M / 2 is written once here (the baseline writes them twice), from
// the same values.

#include "resynth/HalfBinRealFFT.h"

#include "resynth/SplitVectorsAvx2.h"

void HalfBinRealFFT::packForwardVector (const float* x) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    float* const timeRe = timeWork.data();
    float* const timeIm = timeRe + m;
    const float* const twRe = sampleTwiddlesSplit.data();
    const float* const twIm = twRe + m;
    // M is a multiple of 16, so the eight-wide steps cover 0 .. M - 1 with no remainder. Every
    // load and store here is an unaligned form, so neither the samples nor the tables need any
    // alignment.
    for (std::uint64_t k = 0; k < m; k += 8)
    {
        __m256 even, odd;
        deinterleave (x + 2 * k, even, odd);
        const __m256 c = _mm256_loadu_ps (twRe + k), s = _mm256_loadu_ps (twIm + k);
        // fmsub (c, even, s * odd) is c * even - s * odd with the first product left unrounded, so
        // results may differ from the baseline loop's in the last bit.
        _mm256_storeu_ps (timeRe + k, _mm256_fmsub_ps (c, even, _mm256_mul_ps (s, odd)));
        _mm256_storeu_ps (timeIm + k, _mm256_fmadd_ps (c, odd, _mm256_mul_ps (s, even)));
    }
}

void HalfBinRealFFT::unpackForwardVector (std::complex<float>* bands) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    const float* const freqRe = frequencyWork.data();
    const float* const freqIm = freqRe + m;
    // Same entry count as bandTwiddles (M / 2 + 1), which puts the imaginary parts at the offset
    // setSize gave them in the split table.
    const std::size_t count = m / 2 + 1;
    const float* const twRe = bandTwiddlesSplit.data();
    const float* const twIm = twRe + count;
    // std::complex<float> is laid out as a (real, imaginary) pair of floats, so the bands can be
    // written as a float array.
    auto* const out = reinterpret_cast<float*> (bands);
    const __m256 half = _mm256_set1_ps (0.5f);
    // k < M / 2 in steps of 8: with M = 32 the passes handle bands 0 .. 7 with 24 .. 31 and bands
    // 8 .. 15 with 16 .. 23, so each band is written exactly once and twiddle M / 2 is never read.
    for (std::uint64_t k = 0; k < m / 2; k += 8)
    {
        const std::uint64_t mirror = m - 8 - k; // bands M - 1 - k - 7 .. M - 1 - k
        const __m256 zr = _mm256_loadu_ps (freqRe + k), zi = _mm256_loadu_ps (freqIm + k);
        // Reversing the mirrored block puts band M - 1 - k - i in lane i, beside its partner k +
        // i.
        const __m256 mr = reverseLanes (_mm256_loadu_ps (freqRe + mirror));
        const __m256 mi = reverseLanes (_mm256_loadu_ps (freqIm + mirror));
        const __m256 e = _mm256_loadu_ps (twRe + k), f = _mm256_loadu_ps (twIm + k);
        const __m256 h = _mm256_mul_ps (_mm256_sub_ps (zr, mr), half);
        const __m256 l = _mm256_mul_ps (_mm256_add_ps (mi, zi), half);
        const __m256 rotRe = _mm256_fmsub_ps (e, h, _mm256_mul_ps (f, l));
        const __m256 rotIm = _mm256_fmadd_ps (e, l, _mm256_mul_ps (f, h));
        const __m256 p = _mm256_mul_ps (_mm256_add_ps (mr, zr), half);
        const __m256 q = _mm256_mul_ps (_mm256_sub_ps (zi, mi), half);
        interleave (_mm256_add_ps (rotRe, p), _mm256_add_ps (rotIm, q), out + 2 * k);
        // Reversed back so that the mirror bands land in ascending order at out + 2 * mirror.
        interleave (reverseLanes (_mm256_sub_ps (p, rotRe)), reverseLanes (_mm256_sub_ps (rotIm, q)),
                    out + 2 * mirror);
    }
}

void HalfBinRealFFT::packInverseVector (const std::complex<float>* bands) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    float* const freqRe = frequencyWork.data();
    float* const freqIm = freqRe + m;
    const std::size_t count = m / 2 + 1;
    const float* const twRe = bandTwiddlesSplit.data();
    const float* const twIm = twRe + count;
    const auto* const in = reinterpret_cast<const float*> (bands);
    // XOR with -0.0 flips only the sign bit, negating u as the baseline's u = -imag does.
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    for (std::uint64_t k = 0; k < m / 2; k += 8)
    {
        const std::uint64_t mirror = m - 8 - k;
        __m256 b, a, d, u;
        deinterleave (in + 2 * k, b, a);
        deinterleave (in + 2 * mirror, d, u);
        d = reverseLanes (d);
        u = _mm256_xor_ps (reverseLanes (u), signBit);
        const __m256 e = _mm256_loadu_ps (twRe + k), f = _mm256_loadu_ps (twIm + k);
        const __m256 bd = _mm256_sub_ps (b, d), au = _mm256_sub_ps (a, u);
        const __m256 v = _mm256_fmadd_ps (e, bd, _mm256_mul_ps (au, f));
        const __m256 w = _mm256_fmsub_ps (e, au, _mm256_mul_ps (bd, f));
        const __m256 sumRe = _mm256_add_ps (b, d), sumIm = _mm256_add_ps (a, u);
        _mm256_storeu_ps (freqRe + k, _mm256_add_ps (sumRe, v));
        _mm256_storeu_ps (freqIm + k, _mm256_add_ps (sumIm, w));
        _mm256_storeu_ps (freqRe + mirror, reverseLanes (_mm256_sub_ps (sumRe, v)));
        // The mirror entries are reversed before storing, as in the forward unpacking.
        _mm256_storeu_ps (freqIm + mirror, reverseLanes (_mm256_sub_ps (w, sumIm)));
    }
}

void HalfBinRealFFT::unpackInverseVector (float* x) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    const float* const timeRe = timeWork.data();
    const float* const timeIm = timeRe + m;
    const float* const twRe = sampleTwiddlesSplit.data();
    const float* const twIm = twRe + m;
    for (std::uint64_t k = 0; k < m; k += 8)
    {
        const __m256 r = _mm256_loadu_ps (timeRe + k), j = _mm256_loadu_ps (timeIm + k);
        const __m256 c = _mm256_loadu_ps (twRe + k), s = _mm256_loadu_ps (twIm + k);
        // s * j + c * r and c * j - s * r multiply by the conjugate sample twiddle; the two
        // results are interleaved into the even and odd samples.
        interleave (_mm256_fmadd_ps (s, j, _mm256_mul_ps (c, r)),
                    _mm256_fmsub_ps (c, j, _mm256_mul_ps (s, r)), x + 2 * k);
    }
}
