#include "stretcher/PhaseLocker.h"

#include "stretcher/FastTrig.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
constexpr double twoPi = 6.283185307179586476925;

/** x wrapped into [-pi, pi]; the rounding is nearbyint's (ties to even) for |x| below 2^51. */
double principalAngle (double x) noexcept
{
    constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
    const double turns = x / twoPi;
    return x - twoPi * ((turns + magic) - magic);
}

// Bins below this fraction of the loudest bin carry no phase decision of their own.
constexpr float relativeFloor = 1.0e-9f;
constexpr float absoluteFloor = 1.0e-30f;
} // namespace

PhaseLocker::PhaseLocker (int size, const StretcherKernels& loops)
    : kernels (loops)
    , fftSize (size)
    , binCount (size / 2 + 1)
    , power (static_cast<size_t> (binCount), 0.0f)
    , previousPower (static_cast<size_t> (binCount), 0.0f)
    , previousRe (static_cast<size_t> (binCount), 0.0f)
    , previousIm (static_cast<size_t> (binCount), 0.0f)
    , rotation (static_cast<size_t> (binCount), 0.0f)
    , steadyPower (static_cast<size_t> (binCount), 0.0f)
    , peaks (static_cast<size_t> (binCount), 0)
    , restarted (static_cast<size_t> (binCount), 0)
    , anchors (static_cast<size_t> (binCount), 0.0f)
    , peakFlags (static_cast<size_t> (binCount), 0)
    , regionBegins (static_cast<size_t> (binCount) + 1, 0)
    , owners (static_cast<size_t> (binCount), 0)
    , steps (static_cast<size_t> (binCount) + 4, 0.0f)
    , integrals (static_cast<size_t> (binCount) + 4, 0.0)
{
}

void PhaseLocker::reset() noexcept
{
    havePrevious = false;
    std::fill (rotation.begin(), rotation.end(), 0.0f);
    std::fill (previousPower.begin(), previousPower.end(), 0.0f);
    std::fill (steadyPower.begin(), steadyPower.end(), 0.0f);
}

void PhaseLocker::process (const Grain& grain) noexcept
{
    const float* re = grain.re;
    const float* im = grain.im;

    const float loudest = kernels.powerSpectrum (re, im, power.data(), binCount);
    const float floor = std::max (loudest * relativeFloor, absoluteFloor);
    peakCount = kernels.findPeaks (power.data(), binCount, floor, peaks.data());

    if (peakCount == 0)
    {
        std::fill (rotation.begin(), rotation.end(), 0.0f);
    }
    else
    {
        anchorPeaks (grain);
        spreadAroundPeaks (grain);
    }

    rotation[0] = 0.0f;
    rotation[(size_t) binCount - 1] = 0.0f;

    std::copy (re, re + binCount, previousRe.begin());
    std::copy (im, im + binCount, previousIm.begin());
    if (!grain.transient)
        std::copy (power.begin(), power.end(), steadyPower.begin());
    std::swap (power, previousPower);
    havePrevious = true;
}

void PhaseLocker::anchorPeaks (const Grain& grain) noexcept
{
    // Near an onset, a region that the onset brought (its peak well above the same bins before the
    // onset) restarts from the onset's shift; steady partials carry on through it.
    for (int i = 0; i < peakCount; ++i)
    {
        const int p = peaks[(size_t) i];
        const float steady = grain.transient
                                 ? std::max ({ steadyPower[(size_t) p - 1], steadyPower[(size_t) p],
                                               steadyPower[(size_t) p + 1] })
                                 : 0.0f;
        restarted[(size_t) i] = grain.transient && power[(size_t) p] > risingEnergyRatio * steady;
    }

    // The others continue their partials or are anchored afresh, in one pass of the kernels; a
    // phase that cannot be continued (a previous grain out of range after bad input) is anchored
    // afresh too, so that no rotation stays not-a-number for the peaks that follow it.
    StretcherKernels::PeakAnchors job;
    job.count = peakCount;
    job.peaks = peaks.data();
    job.re = grain.re;
    job.im = grain.im;
    job.power = power.data();
    job.previousRe = previousRe.data();
    job.previousIm = previousIm.data();
    job.previousPower = previousPower.data();
    job.canPropagate = havePrevious && !grain.fresh;
    job.absoluteFloor = absoluteFloor;
    job.risingEnergyRatio = risingEnergyRatio;
    job.rotation = rotation.data();
    job.groupDelay = grain.groupDelay;
    job.centreHop = grain.centreHop;
    job.synthesisHop = grain.synthesisHop;
    job.fractionStep = grain.fractionStep;
    job.stretch = grain.stretch;
    job.fftSize = fftSize;
    job.anchors = anchors.data();
    kernels.anchorPeaks (job);

    // The restarted regions take the onset's linear phase (spreadAroundPeaks), their peaks too.
}

void PhaseLocker::spreadAroundPeaks (const Grain& grain) noexcept
{
    const float binFrequency = FastTrig::twoPi / static_cast<float> (fftSize);
    const float stretchExcess = static_cast<float> (grain.stretch - 1.0);
    const bool scaled = grain.groupDelay != nullptr && stretchExcess != 0.0f;

    // Each peak's region ends at the quietest bin between it and the next peak (the first of equal
    // ones). One pass from the first peak to the last without a branch on the data: the quietest
    // bin since the last peak is tracked, and at each peak it becomes the boundary. Powers are not
    // negative, so their bit patterns order them as integers do, and integer selects and masks
    // keep the loop free of branches; a not-a-number power counts as louder than any other.
    const float* const powers = power.data();
    char* const flags = peakFlags.data();
    int* const begins = regionBegins.data();
    std::fill (flags, flags + binCount, 0);
    for (int i = 0, count = peakCount; i < count; ++i)
        flags[peaks[(size_t) i]] = 1;
    const int first = peaks[0] + 1, last = peaks[(size_t) peakCount - 1];
    begins[0] = 0;
    constexpr std::int64_t nothingYet = std::numeric_limits<std::int64_t>::max();
    std::int64_t lowest = nothingYet;
    int lowestAt = 0, region = 0;
    for (int m = first; m <= last; ++m)
    {
        // A peak is louder than the bin before it, so it never becomes the quietest.
        const float x = powers[m];
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        const std::int64_t key = x == x ? bits : std::numeric_limits<std::int32_t>::max();
        const int lower = -static_cast<int> (key < lowest);
        lowestAt = (m & lower) | (lowestAt & ~lower);
        lowest = std::min (key, lowest);
        const int peak = flags[m];
        begins[region + 1] = lowestAt; // kept when this bin is the next peak
        region += peak;
        lowest |= -static_cast<std::int64_t> (peak) & nothingYet; // the next bin starts afresh
    }
    begins[peakCount] = binCount;

    // Each bin's peak: a mark where each region after the first begins, counted up.
    // (Counts and pointers in locals: the stores through them could otherwise alias the members.)
    int* const owner = owners.data();
    const int bins = binCount, count = peakCount;
    std::fill (owner, owner + bins, 0);
    for (int i = 1; i < count; ++i)
        owner[begins[i]] = 1;
    for (int m = 1; m < bins; ++m)
        owner[m] += owner[m - 1];

    // Phase along frequency is minus the integrated group delay; the stretch scales it. A bin
    // takes its peak's rotation plus the integral from the peak to the bin, on either side.
    if (scaled)
    {
        kernels.delaySteps (grain.groupDelay, -0.5f * binFrequency * stretchExcess, steps.data(), binCount);
        kernels.integrateSteps (steps.data(), integrals.data(), binCount);
    }
    kernels.spreadFromPeaks (anchors.data(), peaks.data(), owners.data(), scaled ? integrals.data() : nullptr,
                             rotation.data(), binCount);

    // Near an onset, the regions it brought take its shift: a linear phase across the region.
    if (grain.transient)
    {
        const double slope = -(grain.stretch - 1.0) * grain.onset * twoPi / fftSize;
        for (int i = 0; i < peakCount; ++i)
            if (restarted[(size_t) i])
                for (int m = regionBegins[(size_t) i]; m < std::min (regionBegins[(size_t) i + 1], binCount);
                     ++m)
                    rotation[(size_t) m] = static_cast<float> (principalAngle (slope * m));
    }
}
