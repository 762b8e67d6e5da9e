#pragma once

#include "resynth/PowerOfTwoFFT.h"

#include <cstdint>
#include <vector>

/** What one step of a transform plan does (the values are stable; plans are compared by them in tests). */
enum class FFTStepKind : std::int32_t
{
    coreWhole = 0,    ///< core transform of the whole input into the output (factor 1)
    permute3 = 2,     ///< input regrouped by 3 into the work buffer
    permute5 = 4,     ///< input regrouped by 5 into the work buffer
    permuteOdd = 5,   ///< input regrouped by any other odd factor into the work buffer
    coreFirst = 6,    ///< core transform of the first block of the work buffer into the output
    coreAtOffset = 7, ///< core transform of the work buffer from `offset` on into the output from `offset` on
    twiddle = 8,      ///< output blocks 1 .. factor - 1 multiplied by the mixed-radix twiddles
    combine3 = 10,    ///< final radix-3 butterflies across the factor, in place
    combine5 = 12,    ///< final radix-5 butterflies across the factor, in place
    combineOdd = 13   ///< final direct DFT across any other odd factor, in place
};

/** One step of a plan; `offset` is an element index, read only by coreAtOffset (0 elsewhere). */
struct FFTStep
{
    FFTStepKind kind = FFTStepKind::coreWhole;
    std::uint64_t offset = 0;
};

/**
    Complex FFT of any size n = C * F on split arrays, C a power of two and F odd.

    The transform is one level of decimation-in-time Cooley-Tukey over F on top of the power-of-two
    core: the input is regrouped into F sub-sequences, each is transformed by the core, multiplied by
    the mixed-radix twiddles and combined by F-point butterflies (fixed radix-3 and radix-5 kernels,
    a direct DFT for other odd factors). Results come out in natural order. Transforms are
    unscaled: forward then inverse multiplies by n.

    Typical use (e.g. n = 2048, 3072 or 4096):
    @code
        SplitComplexFFT fft;
        fft.setSize (n);                                    // allocates; not on the audio thread
        fft.forward (inRe, inIm, outRe, outIm);             // exp(-2 pi i f t / n)
        fft.inverse (outRe, outIm, backRe, backIm);         // exp(+2 pi i f t / n), back = n * in
    @endcode
    Input and output are distinct arrays of n floats each; the input is left unchanged. The plan can
    also be run one step at a time (stepCount, step, runStep) with the same four arrays for every
    step. setSize allocates; running never does. One object runs one transform at a time.

    Where the process runs the AVX2/FMA path (corvane::simd::activePath()), setSize also picks
    that path for the permutation, twiddle and combine steps (SplitComplexFFTAvx2.cpp) and the core
    picks its own (PowerOfTwoFFT).
*/
class SplitComplexFFT final
{
public:
    SplitComplexFFT() = default;

    /** Plans transforms of size n (0 gives an empty plan). */
    void setSize (std::uint64_t n);

    /** The transform size n. */
    std::uint64_t size() const noexcept { return coreSize * factor; }

    /** C, the largest power of two that divides n. */
    std::uint64_t getCoreSize() const noexcept { return coreSize; }

    /** F = n / C, odd. */
    std::uint64_t getFactor() const noexcept { return factor; }

    /** Number of mixed-radix twiddles, C * (F - 1), and of core twiddles, floor (3 C / 4). */
    std::size_t mixedTwiddleCount() const noexcept { return twiddleReal.size(); }
    std::size_t coreTwiddleCount() const noexcept { return core.twiddleCount(); }

    std::size_t stepCount() const noexcept { return steps.size(); }
    const FFTStep& step (std::size_t index) const noexcept { return steps[index]; }

    /** Whole transforms, out of place. */
    void forward (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;
    void inverse (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    /** Runs one step of the plan; for one transform pass the same four arrays to every step, in order. */
    template <FFTDirection direction>
    void runStep (const FFTStep& step, const float* inRe, const float* inIm, float* outRe,
                  float* outIm) noexcept;

    /** The core transform of C values, out of place. */
    template <FFTDirection direction>
    void runCore (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

private:
    template <FFTDirection direction>
    void runAll (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    // The AVX2/FMA path's permutation, twiddle and combine steps (SplitComplexFFTAvx2.cpp); false
    // for the kinds it leaves to runStep.
    template <FFTDirection direction>
    bool runVectorStep (const FFTStep& step, const float* inRe, const float* inIm, float* outRe,
                        float* outIm) noexcept;

    template <FFTDirection direction>
    void combine3 (float* re, float* im) const noexcept;
    template <FFTDirection direction>
    void combine5 (float* re, float* im) const noexcept;
    template <FFTDirection direction>
    void combineOdd (float* re, float* im) noexcept;

    PowerOfTwoFFT core;
    std::uint64_t coreSize = 0;
    std::uint64_t factor = 0;
    // The permuted input: n real parts, then n imaginary parts.
    std::vector<float> work;
    // exp (-2 pi i r j / n) at r + (j - 1) * C, for r < C and 1 <= j < F.
    std::vector<float> twiddleReal, twiddleImag;
    std::vector<FFTStep> steps;
    // Chosen in setSize: the steps other than the core run on the AVX2/FMA path.
    bool vectorSteps = false;
    // Only for odd factors other than 3 and 5: exp (-2 pi i t / F), and one column (F real, F imaginary).
    std::vector<std::complex<float>> oddRoots;
    std::vector<float> oddColumn;
};
