#pragma once

#include "engine/RendererKind.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

class BungeeStretcher;
class StretchStream;
class ResynthEngine;

/**
    Renders the second performance: the input delayed by a slowly moving number of milliseconds,
    every change of that delay realised by time-stretching, with small pitch offsets, mixed with a
    delayed copy of the dry input.

    The delay changes at the onsets the engine detects in its own input (a new timing offset per
    accepted event) and, for the variations, by a slow timing drift; a variation also adds a
    constant timing bias and pitch offset and a slow pitch drift. All randomness comes from three
    MT19937 streams fed through one shared normal source, so a seed always renders the same
    performance.

    Threads: constructed on whichever thread builds the owning renderer; latencySamples may be read
    there at any time. Everything else (process, setSeed, destruction) runs on the one renderer
    thread that owns the engine. process allocates nothing except a one-time growth of the dry
    buffer for blocks longer than 2048 samples; there are no locks.
*/
class PerformerEngine final
{
public:
    /** Builds a ready engine: back end, random streams, personality, initial delay and the output
        ring primed with that delay's worth of silence. kind is a RendererKind value; channel counts
        below 1 become 1 and intensity is clamped to [0, 2]. */
    PerformerEngine (double sampleRate, int numChannels, int kind, double intensity, std::uint32_t seed);
    ~PerformerEngine();

    /** Switches the variation while keeping the running delay, event state, ring and back end; the
        rendered delay then glides to the new target. The seed in force changes nothing. */
    void setSeed (std::uint32_t newSeed);

    /** Delay from the engine's input to its output at the base delay: the stretcher's own latency
        plus the base delay of the performer model. Fixed at construction. */
    int latencySamples() const;

    /** The latency an engine of this kind has at this sample rate, without building one. */
    static int latencySamplesFor (double sampleRate, int kind);

    /**
        Renders one block in place: on entry the dry input (at least one channel), on exit the
        double, crossfaded with the delayed dry signal (ELECTRIC DI below intensity 1) and placed
        against it by width unless wetOnly is set. Non-finite input samples are taken as 0 and
        magnitudes beyond 1000 (60 dB over full scale) as 1000; all other input is used as it is.
    */
    void process (juce::AudioBuffer<float>& block, double newIntensity, double newTiming, double newWidth,
                  bool wetOnly);

    double getCurrentDelayMs() const noexcept { return currentDelayMs; }
    double getTargetDelayMs() const noexcept { return targetDelayMs; }
    std::uint32_t getSeed() const noexcept { return seed; }

private:
    /** Normal deviates by the polar method. One source serves every stream: the second value of a
        pair is kept and returned by the next draw, whichever stream that draw names. */
    class NormalSource
    {
    public:
        double next (std::mt19937& stream);

    private:
        static double uniform (std::mt19937& stream);

        double kept = 0.0;
        bool hasKept = false;
    };

    void setDefaultPersonality() noexcept;
    void computePersonality() noexcept;
    void updateTargetDelay() noexcept;

    void analyseOnsets (const juce::AudioBuffer<float>& block, int startSample, int numSamples,
                        int numAnalysedChannels) noexcept;
    void handleOnset (std::int64_t position, double strength, double threshold, double prominence);
    void handleElectricOnset (std::int64_t position);
    void handleUniversalOnset (std::int64_t position, double strength, double threshold, double prominence);
    void advanceTimingDrift (double gapMs);

    void guardInput (juce::AudioBuffer<float>& block, int numSamples, int numInputChannels) noexcept;
    void storeDryInput (const juce::AudioBuffer<float>& block, int numSamples, int numInputChannels);
    void mixOutput (juce::AudioBuffer<float>& block, int numSamples, bool wetOnly);
    void applyDryCrossfade (juce::AudioBuffer<float>& block, int numSamples) noexcept;
    void applyStereoPlacement (juce::AudioBuffer<float>& block, int numSamples) noexcept;

    int renderSubBlock (double outputCount, int numSamples);
    void queueOutput (int numFrames) noexcept;
    void readOutput (juce::AudioBuffer<float>& block, int numSamples) noexcept;

    // Fixed at construction (any thread may read them through latencySamples).
    double sampleRate;
    int numChannels;
    int kind;

    // Back end: the stretcher and its stream for ELECTRIC DI and UNI A, the resynthesis engine for
    // UNI B. The stream refers to the stretcher, so it is declared (and destroyed) after it.
    std::unique_ptr<BungeeStretcher> stretcher;
    std::unique_ptr<StretchStream> stretchStream;
    std::unique_ptr<ResynthEngine> resynth;
    double resynthOutputCarry = 0.0;

    // Renderer thread from here on.
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<float>> outputRing;
    int ringSize = 0;           // a power of two, fixed by the sample rate
    std::uint64_t ringMask = 0; // ringSize - 1
    std::uint64_t ringRead = 0;
    std::uint64_t ringWrite = 0;
    std::int64_t ringFill = 0;
    std::vector<std::vector<float>> dryDelayLines;
    std::vector<std::vector<float>> delayedDry;
    int dryDelayLength = 1;
    int dryWriteIndex = 0;

    std::mt19937 eventRandom;
    std::mt19937 timingDriftRandom;
    std::mt19937 pitchDriftRandom;
    NormalSource gaussian;

    // Onset detector.
    int energyWindowLength = 64;
    std::vector<double> fullBandEnergyWindow;
    std::vector<double> highPassEnergyWindow;
    std::uint64_t windowIndex = 0;
    double fullBandSum = 0.0;
    double highPassSum = 0.0;
    double highPassCoefficient = 0.0;
    double highPassPreviousOutput = 0.0;
    double highPassPreviousInput = 0.0;
    int hopCounter = 0;
    double previousFullBandLevel = -120.0;
    double previousHighPassLevel = -120.0;
    double fluxBeforePrevious = 0.0;
    double previousFlux = 0.0;
    double fluxMean = 0.2;
    double fluxDeviation = 0.3;
    std::int64_t sampleCounter = 0;
    std::int64_t lastOnsetPosition = noPosition;
    std::int64_t lastEventPosition = noPosition;

    // Personality and drift state.
    std::uint32_t seed = defaultSeed;
    bool isVariation = false;
    double timingBiasMs = 0.0;
    double timingDriftTimeConstantMs = 900.0;
    double timingDriftMs = 0.0;
    double pitchBiasCents = 0.0;
    double pitchDriftDepthCents = 0.0;
    double pitchDriftTimeConstantMs = 650.0;
    double pitchDriftCents = 0.0;
    double centsNow = 0.0;

    double eventOffsetMs = 0.0;
    double currentDelayMs = 0.0;
    double targetDelayMs = 0.0;
    double intensity = 1.0;
    double timing = 0.0;
    double width = 1.0;
    bool firstEventPending = false;

    // The mix as the output hears it: the dry crossfade weight (ELECTRIC DI), the stereo width, and
    // how much of the mix (1) against the bare double (0, wet only) is heard. Each glides to a new
    // value over 10 ms, so that no change of intensity, width or wet only steps the output; held
    // values are used as they are. They start at the first block's values.
    juce::SmoothedValue<float> crossfadeWeight, placementWidth, mixAmount;
    bool mixStarted = false;
    std::vector<float> rampValues;            // one glide's values over a block
    std::vector<std::vector<float>> wetBlock; // the double while the wet-only switch glides

    static constexpr std::int64_t noPosition = -(std::int64_t{ 1 } << 61);

    // Tests reach the detector, the event rules and the mix steps directly.
    friend struct PerformerEngineTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformerEngine)
};
