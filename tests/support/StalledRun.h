#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <sys/types.h>

#include <functional>
#include <vector>

/**
    The same noise played block by block through two instances of the plug-in (mono input, stereo
    output) as a live host plays it: a reference whose renderers always keep up, and one whose
    renderer threads are held still (ThreadStall) for a stretch of blocks. Each block is followed by
    a pause of its own duration, so that neither instance takes the host for one that renders ahead
    of time, and before each block the test waits until every renderer that is not held has done
    all the work it has been given, as a period gives it on an idle machine: what comes out depends
    on the blocks alone, however busy the machine is.

    The checks compare the held instance with the reference and with the latency-aligned dry
    signal at the level that stands in for a renderer that delivers nothing (1, or 0 with wet only).

    Threads: the calling thread processes both instances and holds the renderer threads.
*/
class StalledRun final
{
public:
    /** One instance: how a block goes through it, and its renderer threads. */
    struct Instance
    {
        std::function<void (juce::AudioBuffer<float>&)> process;
        std::vector<pid_t> rendererThreads;
    };

    /** The blocks to play, and those during which the held instance's renderers stand still. */
    struct Plan
    {
        double sampleRate = 44100.0;
        int blockSize = 480;
        int blocks = 0;
        int stallFrom = 0;   // the first block the renderers are held for
        int stallBlocks = 0; // how many blocks they are held for
    };

    /** One way of starving an instance: its road, wet only, and whether the stall outlasts what a
        renderer's input holds, so that the renderer starts afresh. */
    struct Case
    {
        const char* name;
        bool wide, wetOnly, longerThanTheInputHolds;

        /** 480-sample blocks, held from block 49 on: 49 blocks leave 224 samples of input short of a
            whole chunk, so the renderer's output runs out 256 samples into a block and its whole
            fade-out is heard. 12 blocks held, or 80 (longer than a renderer's input holds). */
        Plan plan() const;

        /** The level of the dry signal that stands in for a renderer that delivers nothing. */
        float dryLevel() const noexcept { return wetOnly ? 0.0f : 1.0f; }
    };

    /** The cases an instance of the processor is starved in: single, single with wet only, WIDE, and
        single and WIDE started afresh. */
    static const std::vector<Case> processorCases;

    /** Plays the plan through both instances. */
    StalledRun (const Instance& reference, const Instance& held, const Plan& plan);

    /** The noise a plan plays (one channel, the whole run): for an instance that reads it from
        elsewhere, as an ARA region reads its audio source, and ignores the blocks' input. */
    static juce::AudioBuffer<float> noiseFor (const Plan& plan);

    /** The held instance lost its double around the stall and nothing else: its output is the
        reference's, fading out over the last 64 samples its renderer delivered, then the dry signal
        at dryLevel while nothing came, then fading back in over 64 samples from the first block
        delivered whole. */
    void expectOnlyTheDoubleLost (int latency, float dryLevel) const;

    /** For a stall longer than the renderer's input holds, after which the renderer starts afresh:
        the output fades out as in expectOnlyTheDoubleLost and is then the dry signal at dryLevel
        until the renderer's new output is real (at least rendererLatency after the stall), and the
        new double comes in gradually and stays. The dry signal is the input latency samples late. */
    void expectTheDoubleToStartAfresh (int latency, float dryLevel, int rendererLatency) const;

    /** The checks a case asks for: expectTheDoubleToStartAfresh when its stall outlasts the
        renderer's input, expectOnlyTheDoubleLost otherwise. */
    void expectFor (const Case& c, int latency, int rendererLatency) const;

private:
    /** Where the held instance's output first falls short of the reference's: the first sample
        missing (the one after the last delivered, already faded to 0), and the samples its block
        delivered (-1 when the block does not end in the dry signal). */
    struct Underrun
    {
        int firstMissing = -1, delivered = 0;
    };

    Underrun findUnderrun (int latency, float dryLevel) const;

    /** Sample i of the latency-aligned dry signal at dryLevel. */
    float dryAt (int i, int latency, float dryLevel) const;
    bool heldIsDryAt (int i, int latency, float dryLevel) const;

    /** The largest difference, over both channels and samples [from, to), between an output and
        the dry signal at dryLevel. */
    float largestDifferenceFromDry (const juce::AudioBuffer<float>& output, int from, int to, int latency,
                                    float dryLevel) const;

    Plan plan;
    juce::AudioBuffer<float> input, referenceOutput, heldOutput;
};
