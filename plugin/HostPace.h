#pragma once

/**
    Tells a host that calls faster than real time from one that keeps real-time pace, from the times
    of its calls and the audio they carry: an offline render that a host does not flag as such, or a
    host that processes ahead for any other reason, is waited for like an offline one.

    A host whose calls, over at least two of its largest blocks of audio (16 ms at the least), come
    at intervals adding up to less than 35 % of the audio's duration (about 2.9 times real time or
    faster) is faster than real time from then on; it keeps that verdict until its calls come back
    to 90 % of real-time pace, it pauses for longer than max (32 blocks, 500 ms), or the verdict is
    cleared or ended.

    Threads: the audio thread of its owner; no allocation, no lock.
*/
class HostPace final
{
public:
    /** Sets the window a verdict needs for this sample rate and largest block, and clears. */
    void prepare (double sampleRate, int largestBlock) noexcept;

    /** Notes a call of numSamples samples at nowMs (a steady millisecond counter); returns whether
        the host is faster than real time. */
    bool update (int numSamples, double nowMs) noexcept;

    /** Forgets everything: the next calls are judged afresh. */
    void clear() noexcept;

    /** The host turned out not to be waiting for us (a wait went on too long): no verdict, and the
        calls so far are forgotten. */
    void endVerdict() noexcept;

    bool isFasterThanRealtime() const noexcept { return fasterThanRealtime; }

    /** Duration of numSamples samples at sampleRate in milliseconds (0 without a sample rate). */
    static double durationMs (int numSamples, double sampleRate) noexcept
    {
        return sampleRate > 0.0 ? numSamples * 1000.0 / sampleRate : 0.0;
    }

private:
    double sampleRate = 0.0;
    double verdictWindowMs = 16.0;
    double lastCallMs = 0.0, lastBlockMs = 0.0, sumBlockMs = 0.0, sumGapMs = 0.0;
    bool fasterThanRealtime = false;
};
