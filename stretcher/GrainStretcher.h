#pragma once

#include "resynth/RealFFT.h"
#include "stretcher/BungeeBasic.h"
#include "stretcher/OutputResampler.h"
#include "stretcher/PhaseLocker.h"
#include "stretcher/StretcherKernels.h"

#include <cstdint>
#include <vector>

/**
    The grain time-stretcher behind the `Bungee::Functions` table: a phase vocoder on grains of
    8 hops, one hop of output per grain.

    Geometry: hop H = 2^(floor (log2 (input rate)) - 6 + log2SynthesisHopAdjust), at least 1 (512 at
    44.1 and 48 kHz). A grain analyses 8H input frames around its position (Hann window, zero-phase
    transform of 8H) and is resynthesised over 4H frames (Hann) at an output spacing of H, so four
    grains overlap at every output frame. Each `synthesiseGrain` adds the newest grain and emits the
    segment between the grains before it, which is then complete: the hop between the third- and
    second-newest grains. Pitch resamples that segment (about H / pitch frames).

    Phases: one decision for all channels (PhaseLocker), taken from the sum of the channels (or their
    difference when the channels cancel), applied to every channel, so the stereo image and the
    inter-channel timing survive.

    Onsets: each grain looks for the sharpest rise of energy in its input (half a hop against the
    half hop before, at least 10 times). From the first grain that sees an onset ahead until the
    onset has left the grain's output span, the regions of the spectrum that the onset brings restart
    their phases from the onset (the shift that puts it where the stretch maps it), so every grain
    places the attack at the same output frame and nothing of it is spread before it; steady
    partials under the onset carry their phases on.

    The hot loops run in StretcherKernels, on the code path (baseline or AVX2/FMA) chosen when the
    stretcher is created; it keeps that path for its lifetime.

    Everything is allocated by the constructor; the grain calls never allocate, lock or wait. The
    calls come in cycles of specifyGrain, analyseGrain, synthesiseGrain; a broken order asserts in
    debug builds and is tolerated (the grain is dropped) otherwise.
*/
class GrainStretcher final
{
public:
    /** `path`: the code path of the hot loops; the process's own (corvane::simd::activePath) unless a
        test asks for another. */
    GrainStretcher (Bungee::SampleRates sampleRates, int channelCount, int log2SynthesisHopAdjust,
                    corvane::simd::Path path = corvane::simd::activePath());

    int getHop() const noexcept { return hop; }
    int getChannelCount() const noexcept { return channels; }
    int maxInputFrameCount() const noexcept { return maxInputFrames; }

    void preroll (Bungee::Request& request) const noexcept;
    void next (Bungee::Request& request) const noexcept;

    Bungee::InputChunk specifyGrain (const Bungee::Request& request, double bufferStartPosition) noexcept;
    void analyseGrain (const float* data, std::intptr_t channelStride, int muteFrameCountHead,
                       int muteFrameCountTail) noexcept;
    void synthesiseGrain (Bungee::OutputChunk& outputChunk) noexcept;

    /** True when no grain held can begin another output chunk with valid output. */
    bool isFlushed() const noexcept;

    /** The code path of the hot loops ("baseline" or "avx2+fma"). */
    const char* getCodePath() const noexcept { return kernels.name; }

    void enableInstrumentation (bool enable) noexcept { instrumentation = enable; }
    bool isInstrumentationEnabled() const noexcept { return instrumentation; }

private:
    struct Grain
    {
        Bungee::Request request{};
        bool valid = false;
        /** Analysed centre, relative to the buffer start passed with the grain. */
        int centre = 0;
        /** position - (bufferStart + centre): the sub-frame part the analysis corrects for. */
        double fraction = 0.0;
        /** bufferStart + centre. */
        double absoluteCentre = 0.0;
        /** Resampling ratio (pitch, scaled by the rate change), clamped. */
        double ratio = 1.0;
        /** Distance between the analysed centres of the previous grain and this one. */
        double centreHop = 0.0;
        /** fraction minus the previous grain's fraction. */
        double fractionStep = 0.0;
        /** Output frames before resampling divided by the input hop. */
        double stretch = 1.0;
        /** Hop and phase state of the previous grain are unusable. */
        bool fresh = true;
        /** An onset lies within the grain's output span, at `onset` frames from the grain position. */
        bool transient = false;
        double onset = 0.0;
        bool analysed = false;
    };

    enum class Stage
    {
        specify,
        analyse,
        synthesise
    };

    static constexpr int grainSlots = 8; // the pipeline's four grains plus the ones pointers may still see

    const Grain& grainAt (std::int64_t index) const noexcept;
    void analyseChannels (Grain& grain, const float* data, std::intptr_t stride, int head, int tail) noexcept;
    int findOnset (const float* data, std::intptr_t stride, int head, int tail) noexcept;
    void synthesise (const Grain& grain) noexcept;
    void emitSegment (Bungee::OutputChunk& outputChunk) noexcept;

    /** The spectrum the phase decisions are taken from: channel 0's for one channel, else the sum. */
    const float* decisionSpectrumRe() const noexcept
    {
        return channels > 1 ? decisionRe.data() : spectraRe.data();
    }
    const float* decisionSpectrumIm() const noexcept
    {
        return channels > 1 ? decisionIm.data() : spectraIm.data();
    }

    const StretcherKernels& kernels;
    const int channels;
    const double rateRatio; // input rate / output rate
    int log2Hop = 0;
    int hop = 1;
    int grainLength = 8; // 8H, also the transform size
    int binCount = 5;
    int maxInputFrames = 0;
    int history = 0;   // frames kept before the segment being emitted, for the resampler
    int olaLength = 0; // frames of the overlap-add buffer per channel
    int maxOutputFrames = 0;

    /** Resampler read position at the start of the segment emitted last. */
    double lastSegmentPhase = 0.0;

    Stage stage = Stage::specify;
    bool instrumentation = false;

    Grain grains[grainSlots];
    Grain invalidGrain;
    std::int64_t specifiedCount = 0;   // grains specified so far; the newest is specifiedCount - 1
    std::int64_t lastValidGrain = -16; // index of the newest valid grain synthesised

    RealFFT fft;
    PhaseLocker phaseLocker;
    OutputResampler resampler;

    std::vector<float> analysisWindow;         // grainLength
    std::vector<float> synthesisWindow;        // 4H, normalised for overlap-add at H, with 1 / grainLength
    int onsetBlock = 1;                        // frames per block of the onset search
    std::vector<float> blockEnergy;            // grainLength / onsetBlock: energy per block, all channels
    std::vector<double> energySums;            // running sums of blockEnergy, from 0
    std::vector<float> timeBuffer;             // grainLength, zero-phase order
    std::vector<float> weightedBuffer;         // grainLength: time-weighted decision grain, zero-phase order
    std::vector<float> channelGrains;          // channels * grainLength, windowed, zero-phase order
    std::vector<float> spectraRe, spectraIm;   // channels * binCount
    std::vector<float> decisionRe, decisionIm; // binCount, for more than one channel
    std::vector<float> weightedRe, weightedIm, groupDelay; // binCount
    std::vector<float> phasorRe, phasorIm;                 // binCount
    std::vector<int> channelSigns;                         // +1 or -1 per channel in the decision sum
    std::vector<float> overlapAdd;                         // channels * olaLength
    std::vector<float> output;                             // channels * maxOutputFrames
    std::vector<const float*> segmentPointers;
    std::vector<float*> outputPointers;
};
