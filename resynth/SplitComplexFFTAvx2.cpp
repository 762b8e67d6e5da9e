// The AVX2/FMA copies of SplitComplexFFT's permutation, twiddle and combine steps (compiled with
// -mavx2 -mfma; only called when setSize chose that path). The twiddle and combine loops are the
// baseline's (SplitComplexFFTLoops.h), vectorised by the compiler; the regrouping by 3 is written
// out, since a stride-3 read does not vectorise by itself.

#include "resynth/SplitComplexFFT.h"

#include "resynth/SplitComplexFFTLoops.h"

#include <immintrin.h>

namespace
{
// dst[k * C + f] = src[3 f + k]: 24 consecutive values hold eight values of each block, at lanes
// {0, 3, 6}, {1, 4, 7}, {2, 5} of the three vectors for block 0 (shifted by one lane per block),
// so two blends put a block's eight values into one vector and one permutation orders them.
void permute3Vector (const float* src, float* dst, std::uint64_t coreSize) noexcept
{
    const __m256i order0 = _mm256_setr_epi32 (0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i order1 = _mm256_setr_epi32 (1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i order2 = _mm256_setr_epi32 (2, 5, 0, 3, 6, 1, 4, 7);
    float* const block1 = dst + coreSize;
    float* const block2 = dst + 2 * coreSize;
    std::uint64_t f = 0;
    for (; f + 8 <= coreSize; f += 8)
    {
        const __m256 v0 = _mm256_loadu_ps (src + 3 * f);
        const __m256 v1 = _mm256_loadu_ps (src + 3 * f + 8);
        const __m256 v2 = _mm256_loadu_ps (src + 3 * f + 16);
        // Blend masks: bit L set takes lane L from the second operand.
        const __m256 b0 = _mm256_blend_ps (_mm256_blend_ps (v0, v1, 0x92), v2, 0x24);
        const __m256 b1 = _mm256_blend_ps (_mm256_blend_ps (v0, v1, 0x24), v2, 0x49);
        const __m256 b2 = _mm256_blend_ps (_mm256_blend_ps (v0, v1, 0x49), v2, 0x92);
        _mm256_storeu_ps (dst + f, _mm256_permutevar8x32_ps (b0, order0));
        _mm256_storeu_ps (block1 + f, _mm256_permutevar8x32_ps (b1, order1));
        _mm256_storeu_ps (block2 + f, _mm256_permutevar8x32_ps (b2, order2));
    }
    for (; f < coreSize; ++f)
    {
        dst[f] = src[3 * f];
        block1[f] = src[3 * f + 1];
        block2[f] = src[3 * f + 2];
    }
}
} // namespace

template <FFTDirection direction>
bool SplitComplexFFT::runVectorStep (const FFTStep& s, const float* inRe, const float* inIm, float* outRe,
                                     float* outIm) noexcept
{
    const std::uint64_t c = coreSize, n = c * factor;
    float* const workRe = work.data();
    float* const workIm = workRe + n;
    switch (s.kind)
    {
        case FFTStepKind::permute3:
            permute3Vector (inRe, workRe, c);
            permute3Vector (inIm, workIm, c);
            return true;
        case FFTStepKind::permute5:
            permuteBy<5> (inRe, workRe, c);
            permuteBy<5> (inIm, workIm, c);
            return true;
        case FFTStepKind::twiddle:
            multiplyByTwiddles<direction> (outRe + c, outIm + c, outRe + c, outIm + c, twiddleReal.data(),
                                           twiddleImag.data(), c * (factor - 1));
            return true;
        case FFTStepKind::combine3:
            radix3Columns<direction> (outRe, outIm, outRe + c, outIm + c, outRe + 2 * c, outIm + 2 * c, c);
            return true;
        case FFTStepKind::combine5:
            radix5Columns<direction> (outRe, outIm, outRe + c, outIm + c, outRe + 2 * c, outIm + 2 * c,
                                      outRe + 3 * c, outIm + 3 * c, outRe + 4 * c, outIm + 4 * c, c);
            return true;
        default:
            return false;
    }
}

template bool SplitComplexFFT::runVectorStep<FFTDirection::forward> (const FFTStep&, const float*,
                                                                     const float*, float*, float*) noexcept;
template bool SplitComplexFFT::runVectorStep<FFTDirection::inverse> (const FFTStep&, const float*,
                                                                     const float*, float*, float*) noexcept;
