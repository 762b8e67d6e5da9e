#pragma once

#include "stretcher/StretcherKernels.h"

#include <vector>

/**
    The phase decisions of the grain stretcher: for every grain, one rotation per bin that turns the
    analysis phases into synthesis phases.

    Spectral peaks carry their phase forward in time (instantaneous frequency from the phase advance
    since the previous grain); the bins around a peak follow their peak (identity phase locking)
    plus a frequency-direction term, the group delay across the bins scaled by the stretch, so that
    the local time structure around each peak (a click, an attack) is stretched with the grain grid
    instead of being smeared. Peaks that are new or whose energy rose sharply are anchored afresh,
    from their group delay, rather than continued from a previous partial that they do not belong to.
    Near an onset (the caller says where), the regions whose peak rose well above the last grain
    before the onset restart from the onset's shift, a linear phase across the region.

    All channels share these rotations; the caller passes a decision spectrum built from all of them.
    The per-bin and per-peak arithmetic runs in the stretcher's kernels (StretcherKernels), the
    decisions about regions and onsets here. Allocates in the constructor only.
*/
class PhaseLocker final
{
public:
    /** One grain of the decision spectrum, phases taken with the time origin at the grain centre. */
    struct Grain
    {
        const float* re = nullptr;
        const float* im = nullptr;
        /** Group delay per bin in frames, relative to the grain position; may be null when stretch is 1. */
        const float* groupDelay = nullptr;
        /** Distance in frames between the analysed centres of the previous grain and this one. */
        double centreHop = 0.0;
        /** Change of the sub-frame part of the position (position minus analysed centre) since the previous grain. */
        double fractionStep = 0.0;
        /** Output frames per grain before resampling. */
        double synthesisHop = 0.0;
        /** synthesisHop divided by the input hop. */
        double stretch = 1.0;
        /** No usable previous grain: every peak is anchored afresh. */
        bool fresh = true;
        /** An onset lies at `onset` frames from the grain position: the regions it brings restart from it. */
        bool transient = false;
        double onset = 0.0;
    };

    PhaseLocker (int fftSize, const StretcherKernels& kernels);

    /** Forgets the previous grain; the next one is fresh whatever it says. */
    void reset() noexcept;

    /** Computes the rotations of one grain (read them with rotations()). */
    void process (const Grain& grain) noexcept;

    /** binCount angles in radians, in [-pi, pi]; bins 0 and fftSize / 2 are always 0. */
    const float* rotations() const noexcept { return rotation.data(); }

    int getBinCount() const noexcept { return binCount; }

    /** A peak is anchored afresh when its energy grew by more than this since the previous grain. */
    static constexpr float risingEnergyRatio = 1.5f;

private:
    void anchorPeaks (const Grain& grain) noexcept;
    void spreadAroundPeaks (const Grain& grain) noexcept;

    const StretcherKernels& kernels;
    int fftSize;
    int binCount;
    bool havePrevious = false;

    std::vector<float> power, previousPower;
    std::vector<float> previousRe, previousIm;
    std::vector<float> rotation;
    std::vector<float> steadyPower; // power of the last grain that saw no onset
    std::vector<int> peaks;
    std::vector<char> restarted;   // per peak: its region restarts from the onset
    std::vector<float> anchors;    // per peak: its rotation
    std::vector<char> peakFlags;   // per bin: 1 at a peak
    std::vector<int> regionBegins; // per peak, and one past the last: first bin of its region
    std::vector<int> owners;       // per bin: the peak whose region it lies in
    std::vector<float> steps;      // per bin: phase change from the bin below, along frequency
    std::vector<double> integrals; // per bin: the steps summed from bin 0
    int peakCount = 0;
};
