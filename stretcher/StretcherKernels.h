#pragma once

#include "resynth/SimdPath.h"

/**
    The stretcher's hot loops, as a table of plain functions that exists once per code path: built
    for baseline x86-64 (StretcherKernels.cpp) and for AVX2 with FMA (StretcherKernelsAvx2.cpp), both
    from the same source (StretcherLoops.h). A stretcher takes its table when it is created and keeps
    it, so one instance always renders with the same arithmetic; the two paths differ by rounding
    only (FMA contraction, the order of vector sums).

    Every function works on whole arrays, so the indirect call is paid once per grain or segment.
    None allocates, locks or waits.
*/
struct StretcherKernels
{
    /** The table of a path. Ask for the AVX2/FMA one only where the CPU has both (activePath()
        chooses it only then; corvane::simd::avx2fmaSupported() tells). */
    static const StretcherKernels& forPath (corvane::simd::Path path) noexcept;

    /** Name of the path the table was built for ("baseline" or "avx2+fma"). */
    const char* name;

    // --- OutputResampler

    /**
        Reads frames from `position` (frames from input[c]) while position < length and
        fewer than maxFrames are written, stepping by ratioBegin + slope * position; leaves position
        past the last frame read. `table` is OutputResampler's table of (phases + 1) phases of taps
        values. Returns the number of frames written to every output channel.
    */
    int (*resample) (const float* table, const float* const* input, int channels, int length,
                     double ratioBegin, double slope, double& position, float* const* output,
                     int maxFrames) noexcept;

    // --- PhaseLocker

    /** power[m] = re[m]^2 + im[m]^2; returns the largest (NaN powers are passed over). */
    float (*powerSpectrum) (const float* re, const float* im, float* power, int bins) noexcept;

    /** Bins 1 to bins - 2 whose power is above floor, above the bin before and not below the bin
        after, in ascending order; returns their count. */
    int (*findPeaks) (const float* power, int bins, float floor, int* peaks) noexcept;

    /** The phase rotation of each peak of PeakAnchors, in [-pi, pi]. */
    struct PeakAnchors
    {
        int count = 0;
        const int* peaks = nullptr; // bins, 1 to fftSize / 2 - 1
        const float* re = nullptr;  // this grain's decision spectrum
        const float* im = nullptr;
        const float* power = nullptr;
        const float* previousRe = nullptr; // the previous grain's
        const float* previousIm = nullptr;
        const float* previousPower = nullptr;
        bool canPropagate = false; // the previous grain is usable at all
        float absoluteFloor = 0.0f, risingEnergyRatio = 1.0f;
        const float* rotation = nullptr;   // per bin: the previous grain's rotations
        const float* groupDelay = nullptr; // per bin, frames; null for none
        double centreHop = 0.0, synthesisHop = 0.0, fractionStep = 0.0, stretch = 1.0;
        int fftSize = 2;
        float* anchors = nullptr; // out, per peak
    };

    /**
        A peak continues a partial of the previous grain when that grain is usable, the peak's bins
        held more than absoluteFloor there and its power grew by at most risingEnergyRatio. Then its
        rotation advances by the instantaneous frequency (the phase advance since the previous
        grain, heterodyned against the bin's own advance, which is reduced modulo a turn in double
        precision) over the output hop. Any other peak, or one whose continued phase is not finite:
        anchored afresh from its group delay scaled by the stretch.
    */
    void (*anchorPeaks) (const PeakAnchors& job) noexcept;

    /** steps[m] = step * (delay[m - 1] + delay[m]) for m in [1, bins): the phase change across bin
        m - 1 to m of a region integrated along frequency. */
    void (*delaySteps) (const float* delay, float step, float* steps, int bins) noexcept;

    /** sums[m] = steps[1] + ... + steps[m], sums[0] = 0; both arrays hold bins + 3 values. */
    void (*integrateSteps) (float* steps, double* sums, int bins) noexcept;

    /**
        rotation[m] = anchors[o] + sums[m] - sums[peaks[o]], wrapped into [-pi, pi], for every bin m,
        o = owners[m] (its peak); without sums, anchors[o].
    */
    void (*spreadFromPeaks) (const float* anchors, const int* peaks, const int* owners, const double* sums,
                             float* rotation, int bins) noexcept;

    // --- GrainStretcher analysis

    /** Windowed grain in zero-phase order from input frames [head, n - tail) (the rest 0):
        grain[(i + n / 2) % n] = x[i] * window[i]. */
    void (*windowGrain) (const float* x, const float* window, float* grain, int n, int head,
                         int tail) noexcept;

    /** Sum of a[j] b[j] in double precision. */
    double (*dotProduct) (const float* a, const float* b, int n) noexcept;

    /** y[j] += sign * x[j]. */
    void (*addSigned) (float* y, const float* x, float sign, int n) noexcept;

    /** A zero-phase grain of n frames times each frame's offset from the centre (in place when
        weighted is grain). */
    void (*weightByTime) (const float* grain, float* weighted, int n) noexcept;

    /**
        Group delay per bin in frames, relative to the grain position: Re (T conj (D)) / |D|^2 of
        the decision spectrum D and its time-weighted transform T, clamped to +-limit (0 where |D|^2
        is negligible or the quotient is not a number), minus `fraction`.
    */
    void (*groupDelays) (const float* dr, const float* di, const float* tr, const float* ti, int bins,
                         float fraction, float limit, float* delay) noexcept;

    /** energy[j] += the energy of frames [j * block, (j + 1) * block) of x, counting only frames in
        [head, end), for j in [0, blocks). */
    void (*addBlockEnergies) (const float* x, int block, int blocks, int head, int end,
                              float* energy) noexcept;

    // --- GrainStretcher synthesis

    /** (re, im) = (cos, sin) (rotation[m] + shift * m). */
    void (*phasors) (const float* rotation, float shift, float* re, float* im, int bins) noexcept;

    /** (re, im) *= (pr, pi), bin by bin. */
    void (*rotate) (float* re, float* im, const float* pr, const float* pi, int bins) noexcept;

    /** ola[j] += grain[(j - span / 2) mod n] * window[j] for j in [0, span): the zero-phase grain of
        n frames, centred, windowed over span frames. */
    void (*overlapAdd) (float* ola, const float* grain, const float* window, int span, int n) noexcept;

private:
    static const StretcherKernels baselineTable;
    static const StretcherKernels avx2fmaTable;
};
