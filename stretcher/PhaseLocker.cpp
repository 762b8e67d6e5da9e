#include "stretcher/PhaseLocker.h"

#include "stretcher/FastTrig.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double twoPi = 6.283185307179586476925;

double principalAngle (double x) noexcept
{
    return x - twoPi * std::nearbyint (x / twoPi);
}

// Bins below this fraction of the loudest bin carry no phase decision of their own.
constexpr float relativeFloor = 1.0e-9f;
constexpr float absoluteFloor = 1.0e-30f;
} // namespace

PhaseLocker::PhaseLocker (int size)
    : fftSize (size)
    , binCount (size / 2 + 1)
    , power (static_cast<size_t> (binCount), 0.0f)
    , previousPower (static_cast<size_t> (binCount), 0.0f)
    , previousRe (static_cast<size_t> (binCount), 0.0f)
    , previousIm (static_cast<size_t> (binCount), 0.0f)
    , rotation (static_cast<size_t> (binCount), 0.0f)
    , steadyPower (static_cast<size_t> (binCount), 0.0f)
    , peaks (static_cast<size_t> (binCount), 0)
    , restarted (static_cast<size_t> (binCount), 0)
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

    float loudest = 0.0f;
    for (int m = 0; m < binCount; ++m)
    {
        power[(size_t) m] = re[m] * re[m] + im[m] * im[m];
        loudest = std::max (loudest, power[(size_t) m]);
    }
    const float floor = std::max (loudest * relativeFloor, absoluteFloor);

    peakCount = 0;
    for (int m = 1; m + 1 < binCount; ++m)
    {
        const float p = power[(size_t) m];
        if (p > floor && p > power[(size_t) m - 1] && p >= power[(size_t) m + 1])
            peaks[(size_t) peakCount++] = m;
    }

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
    const bool canPropagate = havePrevious && !grain.fresh;

    for (int i = 0; i < peakCount; ++i)
    {
        const int p = peaks[(size_t) i];
        const double omega = binFrequency * p;

        // Near an onset, a region that the onset brought (its peak well above the same bins before
        // the onset) restarts from the onset's shift; steady partials carry on through it.
        if (grain.transient)
        {
            const float steady = std::max (
                { steadyPower[(size_t) p - 1], steadyPower[(size_t) p], steadyPower[(size_t) p + 1] });
            restarted[(size_t) i] = power[(size_t) p] > risingEnergyRatio * steady;
            if (restarted[(size_t) i])
            {
                rotation[(size_t) p] =
                    static_cast<float> (principalAngle (-stretchExcess * omega * grain.onset));
                continue;
            }
        }
        else
        {
            restarted[(size_t) i] = false;
        }

        const float before = std::max (
            { previousPower[(size_t) p - 1], previousPower[(size_t) p], previousPower[(size_t) p + 1] });
        const bool continues =
            canPropagate && before > absoluteFloor && power[(size_t) p] <= risingEnergyRatio * before;

        double r = std::numeric_limits<double>::quiet_NaN();
        if (continues)
        {
            // Phase advance since the previous grain, heterodyned against the bin's own advance. The
            // expected advance is reduced modulo a turn in double precision: it reaches ~1600 rad.
            const double re = grain.re[p], im = grain.im[p];
            const double pre = previousRe[(size_t) p], pim = previousIm[(size_t) p];
            const double advance = std::atan2 (im * pre - re * pim, re * pre + im * pim);
            const double turns = p * grain.centreHop / fftSize;
            const double expected = twoPi * (turns - std::floor (turns));
            const double deviation = principalAngle (advance - expected);
            const double instantaneous = omega + deviation / grain.centreHop;
            r = rotation[(size_t) p] + (grain.synthesisHop - grain.centreHop) * instantaneous -
                omega * grain.fractionStep;
        }
        // A fresh anchor keeps the time structure at the peak where the stretch puts it. A phase
        // that cannot be continued (a previous grain out of range after bad input) is anchored
        // afresh too, so that no rotation stays not-a-number for the peaks that follow it.
        if (!std::isfinite (r))
        {
            const double delay = grain.groupDelay != nullptr ? grain.groupDelay[p] : 0.0;
            r = -stretchExcess * omega * delay;
        }
        // Each peak reads and writes only its own bin, so the anchor can replace the old rotation.
        rotation[(size_t) p] = static_cast<float> (principalAngle (r));
    }
}

void PhaseLocker::spreadAroundPeaks (const Grain& grain) noexcept
{
    const float binFrequency = FastTrig::twoPi / static_cast<float> (fftSize);
    const float stretchExcess = static_cast<float> (grain.stretch - 1.0);
    const float* delay = grain.groupDelay;
    const bool scaled = delay != nullptr && stretchExcess != 0.0f;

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
            // Phase along frequency is minus the integrated group delay; the stretch scales it.
            const float step = -0.5f * binFrequency * stretchExcess;
            float r = anchor;
            for (int m = p + 1; m < regionEnd; ++m)
            {
                r += step * (delay[m - 1] + delay[m]);
                rotation[(size_t) m] = FastTrig::wrapAngle (r);
            }
            r = anchor;
            for (int m = p - 1; m >= regionBegin; --m)
            {
                r -= step * (delay[m] + delay[m + 1]);
                rotation[(size_t) m] = FastTrig::wrapAngle (r);
            }
        }
        regionBegin = regionEnd;
    }
}
