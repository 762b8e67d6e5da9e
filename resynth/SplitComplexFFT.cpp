/*
 * Plans and runs complex FFTs of size n = C F, C a power of two and F odd. setSize splits n, fills
 * the mixed-radix twiddles and builds a list of steps; forward and inverse then run those steps in
 * order over the same four arrays. The steps regroup the input into the work buffer, transform
 * each of the F blocks with the power-of-two core into the output, twiddle blocks 1 .. F - 1 and
 * combine across F in place. Each step is first offered to the AVX2/FMA code when setSize chose
 * that path, and otherwise runs in the scalar switch.
 */
#include "resynth/SplitComplexFFT.h"

#include "resynth/SimdPath.h"
#include "resynth/SplitComplexFFTLoops.h"

#include <cmath>

namespace
{
constexpr double minusTwoPi = -6.283185307179586;

void permute3 (const float* src, float* dst, std::uint64_t coreSize) noexcept
{
    permuteBy<3> (src, dst, coreSize);
}

void permute5 (const float* src, float* dst, std::uint64_t coreSize) noexcept
{
    permuteBy<5> (src, dst, coreSize);
}

// Gathers every factor-th value starting at k into block k, giving the decimation-in-time
// sub-sequences; for F = 7 and C = 2, block 0 gets src[0], src[7] and block 6 gets src[6],
// src[13].
void permuteOdd (const float* __restrict src, float* __restrict dst, std::uint64_t coreSize,
                 std::uint64_t factor) noexcept
{
    for (std::uint64_t k = 0; k < factor; ++k)
        for (std::uint64_t f = 0; f < coreSize; ++f)
            dst[k * coreSize + f] = src[factor * f + k];
}
} // namespace

// Every plan member is cleared or reassigned before rebuilding, so calling setSize again with
// another size keeps nothing of the old plan.
void SplitComplexFFT::setSize (std::uint64_t n)
{
    factor = n;
    coreSize = 1;
    steps.clear();
    vectorSteps = corvane::simd::activePath() == corvane::simd::Path::avx2fma;
    oddRoots.clear();
    oddColumn.clear();
    // Size 0 empties all buffers and leaves the plan without steps, so a run does nothing; size()
    // is then 1 * 0 = 0.
    if (n == 0)
    {
        work.clear();
        twiddleReal.clear();
        twiddleImag.clear();
        core.setSize (0);
        return;
    }

    // Strips the factors of two: n = 3072 gives coreSize 1024 and factor 3, while n = 2048 gives
    // coreSize 2048 and factor 1.
    while (factor % 2 == 0)
    {
        coreSize *= 2;
        factor /= 2;
    }

    work.assign (2 * n, 0.0f);
    core.setSize (coreSize);

    const std::uint64_t c = coreSize, f = factor;
    twiddleReal.assign (c * (f - 1), 0.0f);
    twiddleImag.assign (c * (f - 1), 0.0f);
    // The twiddle for output r of block j is exp (-2 pi i r j / n), computed in double and rounded
    // once to float; for c = 1024, f = 3, r = 512 and j = 1 the angle is -pi / 3.
    for (std::uint64_t j = 1; j < f; ++j)
    {
        for (std::uint64_t r = 0; r < c; ++r)
        {
            const auto angle = static_cast<float> (
                ((static_cast<double> (r) * minusTwoPi) / static_cast<double> (c) * static_cast<double> (j)) /
                static_cast<double> (f));
            twiddleReal[r + (j - 1) * c] = std::cos (angle);
            twiddleImag[r + (j - 1) * c] = std::sin (angle);
        }
    }

    // A pure power of two needs only the core, reading the input and writing the output directly,
    // with no regrouping, twiddle or combine step.
    if (f == 1)
    {
        steps.push_back ({ FFTStepKind::coreWhole, 0 });
        return;
    }

    // Radix 3 and 5 have fixed butterfly kernels; any other odd factor gets a direct F-point DFT
    // over the precomputed roots exp (-2 pi i t / F) and a scratch column.
    const bool oddRadix = f != 3 && f != 5;
    if (oddRadix)
    {
        oddRoots.resize (f);
        for (std::uint64_t t = 0; t < f; ++t)
        {
            const auto angle =
                static_cast<float> (static_cast<double> (t) * minusTwoPi / static_cast<double> (f));
            oddRoots[t] = { std::cos (angle), std::sin (angle) };
        }
        oddColumn.assign (2 * f, 0.0f);
    }

    // Order matters: regroup the input into work, core-transform block 0 and then blocks 1 .. F -
    // 1 at offsets j C into the output, twiddle, then combine, each step reading what the previous
    // one wrote.
    steps.push_back ({ f == 3   ? FFTStepKind::permute3
                       : f == 5 ? FFTStepKind::permute5
                                : FFTStepKind::permuteOdd,
                       0 });
    steps.push_back ({ FFTStepKind::coreFirst, 0 });
    for (std::uint64_t j = 1; j < f; ++j)
        steps.push_back ({ FFTStepKind::coreAtOffset, j * c });
    steps.push_back ({ FFTStepKind::twiddle, 0 });
    steps.push_back ({ f == 3   ? FFTStepKind::combine3
                       : f == 5 ? FFTStepKind::combine5
                                : FFTStepKind::combineOdd,
                       0 });
}

template <FFTDirection direction>
void SplitComplexFFT::runCore (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    core.run<direction> (inRe, inIm, outRe, outIm);
}

template <FFTDirection direction>
void SplitComplexFFT::runStep (const FFTStep& s, const float* inRe, const float* inIm, float* outRe,
                               float* outIm) noexcept
{
    // runVectorStep handles the kinds it vectorises and returns false for the rest, which fall
    // through to the scalar cases below.
    if (vectorSteps && runVectorStep<direction> (s, inRe, inIm, outRe, outIm))
        return;

    const std::uint64_t n = size();
    float* const workRe = work.data();
    float* const workIm = work.data() + n;

    switch (s.kind)
    {
        case FFTStepKind::coreWhole:
            runCore<direction> (inRe, inIm, outRe, outIm);
            break;
        case FFTStepKind::permute3:
            permute3 (inRe, workRe, coreSize);
            permute3 (inIm, workIm, coreSize);
            break;
        case FFTStepKind::permute5:
            permute5 (inRe, workRe, coreSize);
            permute5 (inIm, workIm, coreSize);
            break;
        case FFTStepKind::permuteOdd:
            permuteOdd (inRe, workRe, coreSize, factor);
            permuteOdd (inIm, workIm, coreSize, factor);
            break;
        case FFTStepKind::coreFirst:
            runCore<direction> (workRe, workIm, outRe, outIm);
            break;
        case FFTStepKind::coreAtOffset:
            runCore<direction> (workRe + s.offset, workIm + s.offset, outRe + s.offset, outIm + s.offset);
            break;
        case FFTStepKind::twiddle:
            // Block 0's twiddles are all 1, so only the C (F - 1) values after it are multiplied,
            // in place.
            multiplyByTwiddles<direction> (outRe + coreSize, outIm + coreSize, outRe + coreSize,
                                           outIm + coreSize, twiddleReal.data(), twiddleImag.data(),
                                           coreSize * (factor - 1));
            break;
        case FFTStepKind::combine3:
            combine3<direction> (outRe, outIm);
            break;
        case FFTStepKind::combine5:
            combine5<direction> (outRe, outIm);
            break;
        case FFTStepKind::combineOdd:
            combineOdd<direction> (outRe, outIm);
            break;
    }
}

template <FFTDirection direction>
void SplitComplexFFT::combine3 (float* re, float* im) const noexcept
{
    const std::uint64_t c = coreSize;
    radix3Columns<direction> (re, im, re + c, im + c, re + 2 * c, im + 2 * c, c);
}

template <FFTDirection direction>
void SplitComplexFFT::combine5 (float* re, float* im) const noexcept
{
    const std::uint64_t c = coreSize;
    radix5Columns<direction> (re, im, re + c, im + c, re + 2 * c, im + 2 * c, re + 3 * c, im + 3 * c,
                              re + 4 * c, im + 4 * c, c);
}

template <FFTDirection direction>
void SplitComplexFFT::combineOdd (float* re, float* im) noexcept
{
    const std::uint64_t c = coreSize, f = factor;
    float* const colRe = oddColumn.data();
    float* const colIm = oddColumn.data() + f;

    // The column's F values at column + k C are copied out first, because the results are written
    // back over them while later q still need them; the root index (k q) mod F reuses the F stored
    // roots, and the inverse conjugates them.
    for (std::uint64_t column = 0; column < c; ++column)
    {
        for (std::uint64_t k = 0; k < f; ++k)
        {
            colRe[k] = re[column + k * c];
            colIm[k] = im[column + k * c];
        }
        for (std::uint64_t q = 0; q < f; ++q)
        {
            float sumRe = 0.0f, sumIm = 0.0f;
            for (std::uint64_t k = 0; k < f; ++k)
            {
                const std::complex<float> w = oddRoots[(k * q) % f];
                const float wr = w.real();
                const float wi = direction == FFTDirection::forward ? w.imag() : -w.imag();
                sumRe += colRe[k] * wr - colIm[k] * wi;
                sumIm += colRe[k] * wi + colIm[k] * wr;
            }
            re[column + q * c] = sumRe;
            im[column + q * c] = sumIm;
        }
    }
}

template <FFTDirection direction>
void SplitComplexFFT::runAll (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    // An empty plan, from size 0, leaves the output untouched.
    for (const auto& s : steps)
        runStep<direction> (s, inRe, inIm, outRe, outIm);
}

void SplitComplexFFT::forward (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    runAll<FFTDirection::forward> (inRe, inIm, outRe, outIm);
}

void SplitComplexFFT::inverse (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    runAll<FFTDirection::inverse> (inRe, inIm, outRe, outIm);
}

// Explicit instantiations let other translation units run the plan step by step through runStep
// and runCore without seeing the template bodies.
template void SplitComplexFFT::runStep<FFTDirection::forward> (const FFTStep&, const float*, const float*,
                                                               float*, float*) noexcept;
template void SplitComplexFFT::runStep<FFTDirection::inverse> (const FFTStep&, const float*, const float*,
                                                               float*, float*) noexcept;
template void SplitComplexFFT::runCore<FFTDirection::forward> (const float*, const float*, float*,
                                                               float*) noexcept;
template void SplitComplexFFT::runCore<FFTDirection::inverse> (const float*, const float*, float*,
                                                               float*) noexcept;
