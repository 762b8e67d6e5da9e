#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#if CORVANE_WITH_ARA
#include "ara/RenderSettings.h"
#include "ara/layer/AudioProcessorARAExtension.h"
#endif

#include "engine/RendererFade.h"
#include "engine/WideMix.h"
#include "plugin/HostPace.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class DryDelayLine;

/**
    The plug-in: the audio processor that the VST3 wrapper creates for the host.

    A block goes one of three roads: the plug-in's own bypass (the dry signal delayed by the
    reported latency), the single path through the main renderer, or, in WIDE mode, the pair of
    side renderers mixed beside the delayed dry signal. In the CORVANE module an instance that an
    ARA host has bound to a document hands every block to its ARA playback renderer instead and
    reports no latency.

    Roads change with a crossfade, renderers that start afresh are heard once their output is real
    (the latency-aligned dry signal stands in meanwhile, as it does for what a renderer that falls
    behind cannot deliver), and a change of model switches the engine inside the running renderer,
    on that renderer's own thread.

    Threads: constructed and destroyed on the thread the host creates the component on;
    prepareToPlay/releaseResources on the host's set-up thread (never during a block);
    processBlock and processBlockBypassed on the host's audio thread; the timer, the state and the
    editor on the message thread. The audio thread takes no lock, and in real time it builds, stops
    and joins no renderer: it reads the raw parameter values, the published WIDE pair and a main
    renderer the timer hands over, all atomics. Blocks rendered ahead of time may build a missing
    renderer and wait for restarts, so that every render comes out the same.
*/
class MireDoublerAudioProcessor final
    : public juce::AudioProcessor
#if CORVANE_WITH_ARA
    , public corvane::ara::AudioProcessorARAExtension
#endif
    , private juce::Timer
{
public:
    class AsyncRenderer;

    MireDoublerAudioProcessor();
    ~MireDoublerAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.5; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The ten host parameters, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The parameter tree; the editor attaches to it. */
    juce::AudioProcessorValueTreeState parameters;

    /** Sample rate and maximum block size of the last prepareToPlay (44100 and 512 before). */
    double getPreparedSampleRate() const noexcept
    {
        return preparedSampleRate.load (std::memory_order_relaxed);
    }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize.load (std::memory_order_relaxed); }

    /** Renderers alive for this instance: the main renderer and the WIDE pair. */
    struct RendererCounts
    {
        bool main = false;
        bool sidePair = false;
        double sidePairSampleRate = 0.0; // the rate the WIDE pair was built for, 0 without a pair
    };

    /** For diagnostics and tests, on the message thread while no block is processed. */
    RendererCounts getRendererCounts();

#if CORVANE_WITH_ARA
    /** The processor's ARA extension. Hosts find it by a type test on the processor, which finds
        the same base. */
    corvane::ara::AudioProcessorARAExtension* getARAExtension() noexcept
    {
        return this;
    }

    /** Hands the current parameter values to every playback renderer of the bound document, when
        this instance holds the ARA editor-view role; does nothing otherwise. Called on the audio
        thread for every block and by the editor's timer on the message thread. */
    void pushSettingsToARA();
#endif

private:
    enum ParameterIndex
    {
        modeIndex,
        variationIndex,
        intensityIndex,
        timingIndex,
        widthIndex,
        wideIndex,
        wideLevelIndex,
        wetOnlyIndex,
        bypassIndex,
        vocalRendererIndex,
        numParameters
    };

    /** The parameter values of one block, converted as every reader converts them. */
    struct BlockSettings
    {
        int kind = 0;
        int variation = 0;
        int variationIndex = 0;
        double intensity = 1.0, timing = 0.0, width = 1.0, wideLevel = 0.5;
        bool wide = false, wetOnly = false, bypass = false;
    };

    /** The roads a block can take: the latency-aligned dry signal (either bypass), the main
        renderer, or the WIDE pair beside the centred dry signal. */
    enum class Road
    {
        dry,
        single,
        wide
    };

    void timerCallback() override;

    /** Current plain value of a parameter, or its default when the tree has no such value. */
    float readParameter (ParameterIndex index) const noexcept;
    bool hasParameter (ParameterIndex index) const noexcept
    {
        return rawValues[(size_t) index] != nullptr;
    }
    BlockSettings readSettings() const noexcept;

    /** True when the host renders this block ahead of time: non-realtime or prefetch. */
    bool isOfflineBlock() const noexcept;

    /** True when the prepared sample rate is one the renderers serve; otherwise the input passes
        through and no renderer is built. */
    bool canRenderAtPreparedRate() const noexcept;

    /** A new main renderer for the current layout, prepared rate and block size (any thread). */
    std::unique_ptr<AsyncRenderer> createMainRenderer (int kind) const;
    void rebuildMainRenderer (int kind);
    void prepareDryDelay (int delaySamples);
    /** The longest latency any performer model has at the prepared rate and block size. */
    int longestLatency() const;
    /** The seed of WIDE side B: the selected variation's, or VAR 1's while DEFAULT is selected. */
    static std::uint32_t sideSeedB (const BlockSettings& settings) noexcept;

    /** Both processBlock and processBlockBypassed (the host's bypass): one block on its road. */
    void processAnyBlock (juce::AudioBuffer<float>& buffer, bool hostBypass);
    void passThrough (juce::AudioBuffer<float>& buffer);

    // The steps of a block, audio thread.
    /** Restarts every renderer together with an emptied dry line, as a preparation would; the block
        waits for them. */
    void startAfresh (const BlockSettings& settings);
    void takeMainRenderer (bool aheadOfTime);
    void takeSidePair (const BlockSettings& settings, bool aheadOfTime);
    void followKind (const BlockSettings& settings);
    void followVariation (const BlockSettings& settings);
    void chooseRoad (Road target);
    void readInputAndDry (const juce::AudioBuffer<float>& buffer, bool offline);
    void renderRoad (Road which, juce::AudioBuffer<float>& io, const BlockSettings& settings, bool offline,
                     bool aheadOfTime);
    void renderSingle (juce::AudioBuffer<float>& io, const BlockSettings& settings, bool offline,
                       bool aheadOfTime);
    void renderWide (juce::AudioBuffer<float>& io, const BlockSettings& settings, bool offline,
                     bool aheadOfTime);
    void writeDryFallback (juce::AudioBuffer<float>& io, int fromSample) const noexcept;
    /** Readies a renderer for use in this block: restarted when it was left idle, switched to the
        kind when nothing of it is heard. Returns whether it runs the kind (else it fades out). */
    bool useRenderer (AsyncRenderer& renderer, RendererFade& fade, std::uint64_t& fedBlock, int kind,
                      bool aheadOfTime);
    static void restartRenderer (AsyncRenderer& renderer, RendererFade& fade, int kind, bool aheadOfTime);

    /** Builds a WIDE pair for the current settings and publishes it, unless one is published, the
        instance is released, or a preparation came in between. Message thread, set-up thread, or an
        offline block. */
    void buildSidePair();
    void releaseSideRenderers();

    /** Starts a new preparation (or, with released, the released state): a renderer that a timer
        tick is building for the previous one is then never published. */
    void beginPreparation (bool released);

#if CORVANE_WITH_ARA
    /** prepareToPlay's ARA steps; true when the instance is bound, which prepares nothing else. */
    bool prepareForARA (double sampleRate, int maximumExpectedSamplesPerBlock);

    /** processBlock's ARA steps; true when the ARA renderers have produced the block. */
    bool processBlockThroughARA (juce::AudioBuffer<float>& buffer, const BlockSettings& settings);

    /** A block's settings as an ARA region renderer takes them: clamped, variation 0 to 6. */
    static RenderSettings toRenderSettings (const BlockSettings& settings) noexcept;
#endif

    //==============================================================================
    // The main renderer: audio thread (or set-up thread when preparing). Never built, destroyed or
    // joined by a realtime block: a block that finds none asks the timer, which hands one over
    // through pendingMain.
    std::unique_ptr<AsyncRenderer> mainRenderer;
    std::atomic<AsyncRenderer*> pendingMain{ nullptr };
    std::atomic<bool> mainWanted{ false };

    // The WIDE pair: built by the timer, prepareToPlay or an offline block, under sideLock; freed
    // only by prepareToPlay, releaseResources and the destructor, never during a block.
    std::unique_ptr<AsyncRenderer> sideRendererA, sideRendererB;

    // The WIDE pair as the audio thread sees it.
    std::atomic<AsyncRenderer*> publishedSideA{ nullptr }, publishedSideB{ nullptr };
    juce::CriticalSection sideLock;

    // Audio thread (set-up thread while preparing).
    std::unique_ptr<DryDelayLine> dryDelay;

    // Raw parameter values, fetched once at construction; read once per block.
    std::array<std::atomic<float>*, numParameters> rawValues{};

    // Audio thread state: the kind the latency was reported for, the variation last passed on, and
    // the offline state the WIDE pair was last reset for.
    int currentKind = -1;
    int currentVariation = -1;
    bool lastOffline = false;
    bool lastNonRealtime = false;

    // Audio thread: how the host calls. A host that calls faster than real time is rendering ahead
    // even when it does not say so (an export in some hosts): its blocks restart renderers and build
    // a missing one as offline blocks do, so that its renders come out the same every time.
    HostPace hostPace;

    // Audio thread: the road of the last block, and the road faded out from over the fade.
    Road road = Road::single;
    Road fadeFrom = Road::single;
    bool roadFading = false;
    int roadFadePosition = 0;

    // Audio thread: blocks since the last preparation, the block each renderer was last fed in (0:
    // never since it was built), the pair in use, and how much of each renderer is heard.
    std::uint64_t blockCounter = 0;
    std::uint64_t mainFedBlock = 0, sideFedBlockA = 0, sideFedBlockB = 0;
    AsyncRenderer* pairInUse = nullptr;
    RendererFade mainFade, sideFadeA, sideFadeB;

    // Audio thread: the WIDE mix, and how much of the dry signal stands in for a renderer that is not
    // heard (none with wet only).
    WideMix wideMix;
    juce::SmoothedValue<float> fallbackLevel;

    // Work buffers (audio thread): the input, the latency-aligned dry signal, the two sides' input
    // and output, the road faded out from, and per-sample gains (rows: the main renderer's fade,
    // side A's, side B's, and how much of each sample the main renderer delivered).
    juce::AudioBuffer<float> dryBuffer, delayedDryBuffer, sideBufferA, sideBufferB, fadeBuffer, gainBuffer;

    std::atomic<double> preparedSampleRate{ 44100.0 };
    std::atomic<int> preparedBlockSize{ 512 };

    // The number of preparations and releases so far (written under sideLock), and whether the
    // instance is released: no renderer is built for it then until it is prepared again (or,
    // against the host contract, processes a block anyway).
    std::atomic<std::uint32_t> preparations{ 0 };
    std::atomic<bool> released{ false };

#if CORVANE_WITH_ARA
    // prepareToPlay found the instance bound to an ARA document (set-up thread; read by blocks).
    std::atomic<bool> boundToARA{ false };
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MireDoublerAudioProcessor)
};
