#include "plugin/HostPace.h"

#include <algorithm>

namespace
{
/** Calls that add up to less than this share of their audio's duration come from a host that runs
    faster than real time. */
constexpr double fasterThanRealtimeRatio = 0.35;

/** Once the time between calls, waiting included, comes back to this share of the audio's duration,
    the host is running at real-time pace again. */
constexpr double realtimePaceRatio = 0.9;
} // namespace

void HostPace::prepare (double rate, int largestBlock) noexcept
{
    sampleRate = rate;
    verdictWindowMs = std::max (16.0, 2.0 * durationMs (std::max (largestBlock, 0), sampleRate));
    clear();
}

void HostPace::clear() noexcept
{
    lastCallMs = lastBlockMs = sumBlockMs = sumGapMs = 0.0;
    fasterThanRealtime = false;
}

void HostPace::endVerdict() noexcept
{
    fasterThanRealtime = false;
    sumBlockMs = sumGapMs = 0.0;
}

bool HostPace::update (int numSamples, double now) noexcept
{
    const auto duration = durationMs (numSamples, sampleRate);

    if (lastCallMs > 0.0 && lastBlockMs > 0.0)
    {
        const auto gap = std::max (now - lastCallMs, 0.001);

        if (gap > std::max (32.0 * lastBlockMs, 500.0))
        {
            // The host paused: judge it afresh.
            sumBlockMs = sumGapMs = 0.0;
            fasterThanRealtime = false;
        }
        else
        {
            sumBlockMs += lastBlockMs;
            sumGapMs += gap;

            // A verdict needs at least two of the host's largest blocks of audio: a host that runs
            // its device period as several calls back to back still waits for the device between
            // periods. Calls that add up to less than 35 % of the audio's duration come only from
            // an offline render.
            if (sumBlockMs >= verdictWindowMs)
            {
                const auto ratio = sumGapMs / sumBlockMs;

                if (!fasterThanRealtime && ratio < fasterThanRealtimeRatio)
                    fasterThanRealtime = true;
                else if (fasterThanRealtime && ratio >= realtimePaceRatio)
                    fasterThanRealtime = false;

                // Judged over consecutive windows, so that a change of pace is seen.
                if (fasterThanRealtime)
                    sumBlockMs = sumGapMs = 0.0;
            }
        }
    }

    lastCallMs = now;
    lastBlockMs = duration;
    return fasterThanRealtime;
}
