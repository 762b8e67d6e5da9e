#include "stretcher/PhaseLocker.h"

#include "stretcher/FastTrig.h"

#include <algorithm>
#include <cmath>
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
    , steps (static_cast<size_t> (binCount), 0.0f)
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
    const double binFrequency = twoPi / fftSize; // radians per frame between bins
    const double stretchExcess = grain.stretch - 1.0;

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

    // Each peak reads and writes only its own bin, so the anchors can replace the old rotations.
    for (int i = 0; i < peakCount; ++i)
    {
        const int p = peaks[(size_t) i];
        const double omega = binFrequency * p;
        rotation[(size_t) p] =
            restarted[(size_t) i] ? static_cast<float> (principalAngle (-stretchExcess * omega * grain.onset))
                                  : anchors[(size_t) i];
    }
}

void PhaseLocker::spreadAroundPeaks (const Grain& grain) noexcept
{
    const float binFrequency = FastTrig::twoPi / static_cast<float> (fftSize);
    const float stretchExcess = static_cast<float> (grain.stretch - 1.0);
    const bool scaled = grain.groupDelay != nullptr && stretchExcess != 0.0f;

    // Phase along frequency is minus the integrated group delay; the stretch scales it.
    if (scaled)
        kernels.delaySteps (grain.groupDelay, -0.5f * binFrequency * stretchExcess, steps.data(), binCount);

    int regionBegin = 0;
    for (int i = 0; i < peakCount; ++i)
    {
        const int p = peaks[(size_t) i];
        int regionEnd = binCount;
        if (i + 1 < peakCount)
        {
            // The region ends at the quietest bin between this peak and the next.
            const int q = peaks[(size_t) i + 1];
            regionEnd = p + 1;
            for (int m = p + 2; m < q; ++m)
                if (power[(size_t) m] < power[(size_t) regionEnd])
                    regionEnd = m;
        }

        const float anchor = rotation[(size_t) p];
        if (restarted[(size_t) i])
        {
            // The onset's shift is a linear phase across the whole region.
            const double slope = -(grain.stretch - 1.0) * grain.onset * twoPi / fftSize;
            for (int m = regionBegin; m < regionEnd; ++m)
                rotation[(size_t) m] = static_cast<float> (principalAngle (slope * m));
        }
        else if (!scaled)
        {
            std::fill (rotation.begin() + regionBegin, rotation.begin() + regionEnd, anchor);
        }
        else
        {
            // Integrated outwards from the peak; wrapped below, in one pass over all bins.
            float r = anchor;
            for (int m = p + 1; m < regionEnd; ++m)
            {
                r += steps[(size_t) m];
                rotation[(size_t) m] = r;
            }
            r = anchor;
            for (int m = p - 1; m >= regionBegin; --m)
            {
                r -= steps[(size_t) m + 1];
                rotation[(size_t) m] = r;
            }
        }
        regionBegin = regionEnd;
    }

    // Anchors and restarted regions are in [-pi, pi] already, where wrapping changes nothing.
    if (scaled)
        kernels.wrapAngles (rotation.data(), 0, binCount);
}
