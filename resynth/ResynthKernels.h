#pragma once

#include "resynth/SimdPath.h"

/**
    The data-parallel loops of the resynthesis engine's spectral processing: plain loops over rows of
    floats (one row per quantity and channel, a structure of arrays), written so that the compiler
    vectorises them.

    They exist twice, compiled from the same source (ResynthKernelLoops.h): for baseline x86-64 in
    ResynthKernels.cpp and for AVX2 in ResynthKernelsAvx2.cpp. Both copies do the same operations in
    the same order: nothing is reassociated, and the AVX2 copy is compiled without contracting
    products and sums into fused multiply-adds (-ffp-contract=off), so the two paths give
    bit-identical results and a render does not depend on the machine it runs on. (The engine's
    output answers a rounding difference in a single band, through its discrete choices and its
    phase memory, with differences up to -40 dB in places; fused products would change it that
    much.)

    Complex values are split into a real and an imaginary row. Rows that fractional reads index
    (input, previous input, input energy) have at least `readGuard` zero bands before band 0 and after
    the last band: a read outside the spectrum reads 0 there, as the engine defines it.

    Stateless; the table is chosen once, when an engine is configured.
*/
struct ResynthKernels
{
    /** Bands of zeros that a fractionally read row must have on either side. */
    static constexpr int readGuard = 2;

    /** The table of the given path. */
    static const ResynthKernels& forPath (corvane::simd::Path path) noexcept;

    /** A fractional position of a band: the lower neighbour and the fraction of the way to the next. */
    struct Positions
    {
        int* index;  // clamped to [-2, bands]: both neighbours then lie in the guarded row
        float* frac; // the position minus its floor (not clamped)
    };

    /** The rows of one channel that predictBands reads and writes. */
    struct PredictionRows
    {
        const float* inputRe;
        const float* inputIm;
        const float* previousRe;
        const float* previousIm;
        const float* inputEnergy;
        float* outputRe;
        float* outputIm;
        float* predictedEnergy;
        float* predictedRe;
        float* predictedIm;
    };

    /** What predictBands takes per band, the same for every channel. */
    struct PredictionSources
    {
        const int* index;      // the source position's lower band
        const float* frac;     // its fraction
        const float* gradient; // max (map gradient, 0)
        const float* turnRe;   // the rotation by the fraction of a band's step; null: plain reads
        const float* turnIm;
        float stepBackRe; // one band's step backwards (used with turn)
        float stepBackIm;
        float valueScale;  // scale of the stored prediction values
        float levelScale;  // scale of the outputs
        float energyFloor; // added to every energy divisor
    };

    /** interleaved (re, im) pairs -> two rows, and back. */
    void (*split) (const float* interleaved, float* re, float* im, int count) noexcept;
    void (*join) (const float* re, const float* im, float* interleaved, int count) noexcept;

    /** (re, im) *= (rotRe, rotIm), band by band. */
    void (*rotate) (float* re, float* im, const float* rotRe, const float* rotIm, int count) noexcept;

    /** energy = re^2 + im^2; returns the largest energy (not-a-number values passed over), or
        `start` if that is larger. */
    float (*energies) (const float* re, const float* im, float* energy, int count, float start) noexcept;

    /** The lower band (floor, clamped) and fraction of each position; bands is the row length. */
    void (*locate) (const float* position, Positions out, int count, int bands) noexcept;

    /** Energy, value and previous input at each band's source position, and the output advanced by
        the input's phase change there (see ResynthEngine::predictBands). */
    void (*predictBands) (const PredictionRows& rows, const PredictionSources& sources, int count) noexcept;

    /** term = value x conj (input at the position), band by band. */
    void (*sourceTerms) (const float* valueRe, const float* valueIm, const float* inputRe,
                         const float* inputIm, Positions at, float* termRe, float* termIm,
                         int count) noexcept;

    /** result = output x conj (term), band by band. */
    void (*conjugateProducts) (const float* outputRe, const float* outputIm, const float* termRe,
                               const float* termIm, float* resultRe, float* resultIm, int count) noexcept;

    /** (re, im) *= scale; returns how many of the results are not finite. */
    int (*scaleAndCount) (float* re, float* im, float scale, int count) noexcept;
};
