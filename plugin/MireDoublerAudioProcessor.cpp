#include "plugin/MireDoublerAudioProcessor.h"

#include "editor/MireDoublerAudioProcessorEditor.h"
#include "engine/DryDelayLine.h"
#include "engine/RendererKind.h"
#include "plugin/AsyncRenderer.h"
#include "plugin/ParameterIDs.h"
#include "plugin/StateXmlCheck.h"

#include <algorithm>
#include <cmath>

#if CORVANE_WITH_ARA
#include "ara/CorvaneARADocumentController.h"
#include "ara/CorvaneARAPlaybackRenderer.h"
#endif

#ifndef CORVANE_PRODUCT_NAME
#error "CORVANE_PRODUCT_NAME must name the module being built"
#endif

namespace
{
/** Plain defaults, used wherever a raw parameter value is missing; same order as ParameterIndex. */
constexpr std::array<float, 10> parameterDefaults{ 0.0f, 0.0f,  100.0f, 0.0f, 100.0f,
                                                   0.0f, 50.0f, 0.0f,   0.0f, 0.0f };

constexpr std::array<const char*, 10> parameterOrder{ ParameterIDs::mode,      ParameterIDs::variation,
                                                      ParameterIDs::intensity, ParameterIDs::timing,
                                                      ParameterIDs::width,     ParameterIDs::wide,
                                                      ParameterIDs::wideLevel, ParameterIDs::wetOnly,
                                                      ParameterIDs::bypass,    ParameterIDs::vocalRenderer };

juce::ParameterID makeID (const char* id)
{
    return { id, 1 };
}

std::unique_ptr<juce::AudioParameterFloat> makePercent (const char* id, const char* name, float min,
                                                        float max, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (
        makeID (id), name, juce::NormalisableRange<float>{ min, max, 1.0f }, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel ("%"));
}
} // namespace

//==============================================================================
class MireDoublerAudioProcessor::BlockScope final
{
public:
    explicit BlockScope (MireDoublerAudioProcessor& ownerToUse)
        : owner (ownerToUse)
    {
        // Sequentially consistent with the publication of a WIDE pair: either the timer counts this
        // block, or the block reads the pair that the timer has just published.
        owner.blocksStarted.fetch_add (1, std::memory_order_seq_cst);
    }

    ~BlockScope() { owner.blocksCompleted.fetch_add (1, std::memory_order_release); }

private:
    MireDoublerAudioProcessor& owner;

    JUCE_DECLARE_NON_COPYABLE (BlockScope)
};

//==============================================================================
MireDoublerAudioProcessor::MireDoublerAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        rawValues[i] = parameters.getRawParameterValue (parameterOrder[i]);

    startTimer (20);
}

MireDoublerAudioProcessor::~MireDoublerAudioProcessor()
{
    stopTimer();
    releaseSideRenderers();
    // The members then go in reverse order: work buffers, dry delay, lock, the (empty) parked list
    // and side pointers, the main renderer (its thread stopped first), and the parameters last.
}

juce::AudioProcessorValueTreeState::ParameterLayout MireDoublerAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        makeID (ParameterIDs::mode), "Mode", juce::StringArray{ "ELECTRIC DI", "UNIVERSAL" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        makeID (ParameterIDs::variation), "Variation",
        juce::StringArray{ "DEFAULT", "VAR 1", "VAR 2", "VAR 3", "VAR 4", "VAR 5", "VAR 6" }, 0));
    layout.add (makePercent (ParameterIDs::intensity, "Intensity", 0.0f, 100.0f, 100.0f));
    layout.add (makePercent (ParameterIDs::timing, "Timing", -100.0f, 100.0f, 0.0f));
    layout.add (makePercent (ParameterIDs::width, "Width", 0.0f, 100.0f, 100.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (makeID (ParameterIDs::wide), "Wide", false));
    layout.add (makePercent (ParameterIDs::wideLevel, "Wide Level", 0.0f, 100.0f, 50.0f));
    layout.add (
        std::make_unique<juce::AudioParameterBool> (makeID (ParameterIDs::wetOnly), "Wet Only", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (makeID (ParameterIDs::bypass), "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (makeID (ParameterIDs::vocalRenderer),
                                                              "Universal Renderer",
                                                              juce::StringArray{ "UNI A", "UNI B" }, 0));

    return layout;
}

float MireDoublerAudioProcessor::readParameter (ParameterIndex index) const noexcept
{
    const auto* value = rawValues[(size_t) index];
    return value != nullptr ? value->load (std::memory_order_relaxed) : parameterDefaults[(size_t) index];
}

MireDoublerAudioProcessor::BlockSettings MireDoublerAudioProcessor::readSettings() const noexcept
{
    BlockSettings settings;
    const auto mode = (int) std::lround (readParameter (modeIndex));
    const auto renderer = (int) std::lround (readParameter (vocalRendererIndex));
    settings.kind = mode == 0       ? (int) RendererKind::electricDI
                    : renderer != 0 ? (int) RendererKind::universalB
                                    : (int) RendererKind::universalA;
    settings.variation = (int) std::lround (readParameter (variationIndex));
    settings.variationIndex = std::clamp (settings.variation, 0, 6);
    settings.intensity = (double) readParameter (intensityIndex) / 100.0;
    settings.timing = (double) readParameter (timingIndex) / 100.0;
    settings.width = (double) readParameter (widthIndex) / 100.0;
    settings.wide = readParameter (wideIndex) >= 0.5f;
    settings.wideLevel = (double) readParameter (wideLevelIndex) / 100.0;
    settings.wetOnly = readParameter (wetOnlyIndex) >= 0.5f;
    settings.bypass = readParameter (bypassIndex) >= 0.5f;
    return settings;
}

bool MireDoublerAudioProcessor::isOfflineBlock() const noexcept
{
    return isNonRealtime() || isPrefetching();
}

bool MireDoublerAudioProcessor::canRenderAtPreparedRate() const noexcept
{
    return AsyncRenderer::supportsSampleRate (getPreparedSampleRate());
}

//==============================================================================
const juce::String MireDoublerAudioProcessor::getName() const
{
    return CORVANE_PRODUCT_NAME;
}

void MireDoublerAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumExpectedSamplesPerBlock;
    beginPreparation (false);
    releaseSideRenderers();

#if CORVANE_WITH_ARA
    if (prepareForARA (sampleRate, maximumExpectedSamplesPerBlock))
        return;
#endif

    rebuildMainRenderer (readSettings().kind);

    // With WIDE on, the pair exists before the first block.
    if (hasParameter (wideIndex) && readParameter (wideIndex) >= 0.5f)
        timerCallback();
}

void MireDoublerAudioProcessor::releaseResources()
{
    beginPreparation (true);

#if CORVANE_WITH_ARA
    // Also when not bound, so that the extension knows the instance is released (it may be bound).
    releaseResourcesForARA();
    boundToARA = false;
#endif

    mainRenderer.reset();
    releaseSideRenderers();
}

void MireDoublerAudioProcessor::beginPreparation (bool isReleased)
{
    const juce::ScopedLock lock (sideLock);
    released.store (isReleased, std::memory_order_relaxed);
    preparations.fetch_add (1, std::memory_order_release);
}

bool MireDoublerAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    return (input == mono && (output == mono || output == stereo)) || (input == stereo && output == stereo);
}

//==============================================================================
void MireDoublerAudioProcessor::rebuildMainRenderer (int kind)
{
    const auto ins = std::max (getTotalNumInputChannels(), 1);
    const auto channels = std::max (ins, std::max (getTotalNumOutputChannels(), 1));
    const auto settings = readSettings();
    const auto intensity =
        hasParameter (intensityIndex) ? (double) readParameter (intensityIndex) / 100.0 : 1.0;
    const auto sampleRate = getPreparedSampleRate();
    const auto maxBlockSize = getPreparedBlockSize();

    // The old renderer's thread is stopped before the new one starts.
    mainRenderer.reset();

    if (canRenderAtPreparedRate())
    {
        mainRenderer =
            std::make_unique<AsyncRenderer> (sampleRate, channels, ins, kind, intensity, maxBlockSize,
                                             variationSeeds[(size_t) settings.variationIndex], 2);
        mainRenderer->setTiming ((float) std::clamp (settings.timing, -1.0, 1.0));
        mainRenderer->setWidth ((float) std::clamp (settings.width, 0.0, 1.0));
        mainRenderer->setWetOnly (settings.wetOnly);
    }

    const auto workSamples = std::max (maxBlockSize, 1);

    for (auto* work : { &dryBuffer, &delayedDryBuffer, &sideBufferA, &sideBufferB })
        if (work->getNumChannels() != channels || work->getNumSamples() != workSamples)
            work->setSize (channels, workSamples, false, false, true);

    currentKind = kind;
    currentVariation = settings.variation;
    lastWide = settings.wide;
    lastOffline = isOfflineBlock();

    // At a sample rate the renderers do not serve, the input passes through undelayed.
    setLatencySamples (mainRenderer != nullptr ? mainRenderer->latencySamples() : 0);
    prepareDryDelay (getLatencySamples());
}

void MireDoublerAudioProcessor::prepareDryDelay (int delaySamples)
{
    if (dryDelay == nullptr)
        dryDelay = std::make_unique<DryDelayLine>();

    dryDelay->prepare (std::max (getTotalNumOutputChannels(), 1), delaySamples);
}

void MireDoublerAudioProcessor::processDry (juce::AudioBuffer<float>& buffer, bool writeBack)
{
    dryDelay->process (buffer, std::max (getTotalNumInputChannels(), 1), writeBack);
}

//==============================================================================
void MireDoublerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // A call without samples (a host flushing parameters) changes nothing: no renderer is built,
    // reset or fed, and no pending fade is used up.
    if (buffer.getNumSamples() == 0)
        return;

    // Counted before the published WIDE pair is read: a parked pair is freed only once every block
    // that may hold it has completed.
    const BlockScope blockScope (*this);
    const auto settings = readSettings();
    const auto offline = isOfflineBlock();

#if CORVANE_WITH_ARA
    if (processBlockThroughARA (buffer, settings))
        return;
#endif

    if (!canRenderAtPreparedRate())
    {
        // No renderer serves this sample rate: the input passes through.
        if (dryDelay == nullptr)
            prepareDryDelay (0);

        processDry (buffer, true);
        return;
    }

    if (settings.bypass)
    {
        if (dryDelay == nullptr)
            prepareDryDelay (getLatencySamples());

        processDry (buffer, true);
        wasBypassed = true;
        return;
    }

    const auto leavingBypass = wasBypassed || hostBypassed;
    hostBypassed = false;

    if (wasBypassed)
    {
        wasBypassed = false;
        currentKind = -1;
    }

    const auto mainRebuilt = mainRenderer == nullptr || settings.kind != currentKind;

    if (mainRebuilt)
    {
        // A block after releaseResources puts the instance back in use.
        if (mainRenderer == nullptr)
            released.store (false, std::memory_order_relaxed);

        rebuildMainRenderer (settings.kind);
    }

    auto* sideA = publishedSideKind.load (std::memory_order_seq_cst) == settings.kind
                      ? publishedSideA.load (std::memory_order_seq_cst)
                      : nullptr;
    auto* sideB = sideA != nullptr ? publishedSideB.load (std::memory_order_seq_cst) : nullptr;

    if (settings.variation != currentVariation)
    {
        if (mainRenderer != nullptr)
            mainRenderer->setRequestedSeed (variationSeeds[(size_t) settings.variationIndex]);

        currentVariation = settings.variation;
    }

    // Side B follows the variation whenever it is there, also when it was published after the
    // variation changed or the change came during a bypass.
    if (sideB != nullptr && sideB->getRequestedSeed() != sideSeedB (settings))
        sideB->setRequestedSeed (sideSeedB (settings));

    if (leavingBypass)
        restartAfterBypass (settings, sideA, sideB, mainRebuilt, offline);

    if (settings.wide != lastWide)
    {
        if (settings.wide)
        {
            if (sideA != nullptr)
                sideA->requestReset();
            if (sideB != nullptr)
                sideB->requestReset();
        }
        else if (mainRenderer != nullptr)
        {
            mainRenderer->requestReset();
        }

        lastWide = settings.wide;
    }

    if (settings.wide)
    {
        if (sideA != nullptr && sideB != nullptr)
        {
            processWide (buffer, settings, *sideA, *sideB);
            return;
        }

        // No pair for this kind yet: the latency-aligned dry signal.
        if (dryDelay != nullptr)
            processDry (buffer, true);
        else
            buffer.clear();

        if (settings.wetOnly)
            buffer.clear();

        return;
    }

    if (mainRenderer == nullptr)
    {
        buffer.clear();
        return;
    }

    if (!mainRenderer->isReady())
    {
        // A reset is pending: the dry signal, aligned as the double would be.
        if (dryDelay != nullptr)
            processDry (buffer, true);
        else
            buffer.clear();

        return;
    }

    // The dry line only records here, so its history stays continuous for bypassed or dry blocks.
    if (dryDelay != nullptr)
        processDry (buffer, false);

    mainRenderer->setIntensity ((float) std::clamp (settings.intensity, 0.0, 2.0));
    mainRenderer->setTiming ((float) std::clamp (settings.timing, -1.0, 1.0));
    mainRenderer->setWidth ((float) std::clamp (settings.width, 0.0, 1.0));
    mainRenderer->setWetOnly (settings.wetOnly);
    mainRenderer->process (buffer, offline);
}

void MireDoublerAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    if (buffer.getNumSamples() == 0)
        return;

    if (dryDelay == nullptr)
        prepareDryDelay (getLatencySamples());

    processDry (buffer, true);

    // The renderers were not fed meanwhile: the next processed block starts them afresh.
    hostBypassed = true;
}

void MireDoublerAudioProcessor::restartAfterBypass (const BlockSettings& settings, AsyncRenderer* sideA,
                                                    AsyncRenderer* sideB, bool mainRebuilt, bool offline)
{
    // The renderers in use still hold what they rendered before the bypass (in their FIFOs and in
    // their engines' rings); none of it may be heard after it. The renderers not in use are reset
    // anyway when WIDE switches. Offline, the block waits for the resets, so that a render always
    // comes out the same.
    const auto restart = [offline] (AsyncRenderer* renderer)
    {
        if (renderer == nullptr)
            return;

        if (offline)
            renderer->requestResetAndWait (2000);
        else
            renderer->requestReset();
    };

    if (settings.wide)
    {
        restart (sideA);
        restart (sideB);
    }
    else if (!mainRebuilt)
    {
        restart (mainRenderer.get());
    }
}

std::uint32_t MireDoublerAudioProcessor::sideSeedB (const BlockSettings& settings) noexcept
{
    // DEFAULT is side A's own performance, so side B renders VAR 1 then.
    return settings.variation == 0 ? variationSeeds[1] : variationSeeds[(size_t) settings.variationIndex];
}

//==============================================================================
void MireDoublerAudioProcessor::processWide (juce::AudioBuffer<float>& buffer, const BlockSettings& settings,
                                             AsyncRenderer& sideA, AsyncRenderer& sideB)
{
    const auto offline = isOfflineBlock();

    if (offline != lastOffline)
    {
        // Realtime and offline renders start from the same point: an empty dry line and fresh
        // sides; entering offline waits for them.
        if (dryDelay != nullptr)
            dryDelay->clear();

        if (offline)
        {
            sideA.requestResetAndWait (2000);
            sideB.requestResetAndWait (2000);
        }
        else
        {
            sideA.requestReset();
            sideB.requestReset();
        }

        lastOffline = offline;
    }

    const auto n = buffer.getNumSamples();
    const auto ins = std::max (getTotalNumInputChannels(), 1);
    const auto outs = std::max (getTotalNumOutputChannels(), 1);
    const auto channels = std::max (ins, outs);

    if (dryBuffer.getNumChannels() != channels || dryBuffer.getNumSamples() != n)
        for (auto* work : { &dryBuffer, &delayedDryBuffer, &sideBufferA, &sideBufferB })
            work->setSize (channels, n, false, false, true);

    const auto sources = std::max (std::min (buffer.getNumChannels(), ins), 1);

    for (int ch = 0; ch < channels; ++ch)
    {
        dryBuffer.copyFrom (ch, 0, buffer, std::min (ch, sources - 1), 0, n);
        delayedDryBuffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);
    }

    // Both sides render from the mono sum of the input.
    {
        auto* a = sideBufferA.getWritePointer (0);
        auto* b = sideBufferB.getWritePointer (0);

        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;

            for (int ch = 0; ch < channels; ++ch)
                sum += dryBuffer.getSample (ch, i);

            a[i] = b[i] = sum / (float) channels;
        }
    }

    if (dryDelay != nullptr)
        dryDelay->process (delayedDryBuffer, ins, true);

    for (auto* side : { &sideA, &sideB })
    {
        side->setIntensity ((float) std::clamp (settings.intensity, 0.0, 2.0));
        side->setTiming ((float) std::clamp (settings.timing, -1.0, 1.0));
        side->setWidth (0.0f);
        side->setWetOnly (true);
    }

    for (auto [side, sideBuffer] : { std::pair{ &sideA, &sideBufferA }, std::pair{ &sideB, &sideBufferB } })
    {
        if (side->isReady())
            side->process (*sideBuffer, offline);
        else
            sideBuffer->clear();
    }

    buffer.clear();

    const auto level = (float) std::clamp (settings.wideLevel, 0.0, 1.0);
    const auto gain = 1.0f / (float) channels;
    const auto outputChannels = buffer.getNumChannels();

    // Width 100 % puts side A fully left and side B fully right; 0 puts both in the centre.
    const auto theta = (1.0f - (float) std::clamp (settings.width, 0.0, 1.0)) * 0.7853982f;
    const auto c = std::cos (theta);
    const auto s = std::sin (theta);

    for (int i = 0; i < n; ++i)
    {
        float sumA = 0.0f, sumB = 0.0f, sumDry = 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            sumA += sideBufferA.getSample (ch, i);
            sumB += sideBufferB.getSample (ch, i);
            sumDry += delayedDryBuffer.getSample (ch, i);
        }

        const auto a = gain * sumA;
        const auto b = gain * sumB;
        const auto dry = settings.wetOnly ? 0.0f : gain * sumDry;

        if (outputChannels >= 2)
        {
            buffer.setSample (0, i, (b * s + a * c) * level + dry);
            buffer.setSample (1, i, (b * c + a * s) * level + dry);
        }
        else if (outputChannels == 1)
        {
            buffer.setSample (0, i, ((sumB + sumA) * (level * 0.5f)) * gain + dry);
        }
    }
}

//==============================================================================
void MireDoublerAudioProcessor::timerCallback()
{
    freeFinishedRetiredRenderers();

    if (!hasParameter (wideIndex) || readParameter (wideIndex) < 0.5f)
        return;

    const auto settings = readSettings();

    if (publishedSideKind.load (std::memory_order_seq_cst) == settings.kind &&
        publishedSideA.load (std::memory_order_seq_cst) != nullptr &&
        publishedSideB.load (std::memory_order_seq_cst) != nullptr)
        return;

    // The preparation this pair is built for, read before its sample rate and block size.
    const auto preparation = preparations.load (std::memory_order_acquire);

    // A released instance holds no renderer, and no renderer serves an unsupported sample rate.
    if (released.load (std::memory_order_relaxed) || !canRenderAtPreparedRate())
        return;

    {
        // At most one replaced pair waits for the blocks that may still hold it; the next pair is
        // built once it is gone, however often the kind changes meanwhile.
        const juce::ScopedLock lock (sideLock);

        if (retiredRenderers.size() >= 2)
            return;
    }

    const auto intensity =
        hasParameter (intensityIndex) ? (double) readParameter (intensityIndex) / 100.0 : 1.0;
    const auto sampleRate = getPreparedSampleRate();
    const auto maxBlockSize = getPreparedBlockSize();

    // Built away from the lock (two threads and their FIFOs).
    auto sideA = std::make_unique<AsyncRenderer> (sampleRate, 1, 1, settings.kind, intensity, maxBlockSize,
                                                  defaultSeed, 1);
    auto sideB = std::make_unique<AsyncRenderer> (sampleRate, 1, 1, settings.kind, intensity, maxBlockSize,
                                                  sideSeedB (settings), 1);

    for (auto* side : { sideA.get(), sideB.get() })
    {
        side->setTiming ((float) std::clamp (settings.timing, -1.0, 1.0));
        side->setWidth (0.0f);
        side->setWetOnly (true);
    }

    {
        const juce::ScopedLock lock (sideLock);

        // prepareToPlay or releaseResources came in between: the pair was built for a preparation
        // that is over, and goes (outside the lock) unpublished.
        if (preparations.load (std::memory_order_relaxed) != preparation ||
            released.load (std::memory_order_relaxed))
            return;

        const auto firstRetired = retiredRenderers.size();

        for (auto* owner : { &sideRendererA, &sideRendererB })
            if (*owner != nullptr)
                retiredRenderers.push_back ({ std::move (*owner), 0 });

        sideRendererA = std::move (sideA);
        sideRendererB = std::move (sideB);
        publishedSideA.store (sideRendererA.get(), std::memory_order_seq_cst);
        publishedSideB.store (sideRendererB.get(), std::memory_order_seq_cst);
        publishedSideKind.store (settings.kind, std::memory_order_seq_cst);

        // Every block that may have read the old pointers has started by now and is counted here;
        // a block that starts later reads the new ones.
        const auto started = blocksStarted.load (std::memory_order_seq_cst);

        for (auto i = firstRetired; i < retiredRenderers.size(); ++i)
            retiredRenderers[i].heldUntilBlock = started;
    }

    // With no block under way, the replaced pair goes at once.
    freeFinishedRetiredRenderers();
}

void MireDoublerAudioProcessor::freeFinishedRetiredRenderers()
{
    std::vector<RetiredRenderer> finished;

    {
        const juce::ScopedLock lock (sideLock);
        const auto completed = blocksCompleted.load (std::memory_order_acquire);

        for (auto it = retiredRenderers.begin(); it != retiredRenderers.end();)
        {
            if (completed >= it->heldUntilBlock)
            {
                finished.push_back (std::move (*it));
                it = retiredRenderers.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Their threads are stopped outside the lock.
    finished.clear();
}

void MireDoublerAudioProcessor::releaseSideRenderers()
{
    publishedSideA.store (nullptr, std::memory_order_seq_cst);
    publishedSideB.store (nullptr, std::memory_order_seq_cst);
    publishedSideKind.store (-1, std::memory_order_seq_cst);

    const juce::ScopedLock lock (sideLock);
    sideRendererA.reset();
    sideRendererB.reset();
    retiredRenderers.clear();
}

MireDoublerAudioProcessor::RendererCounts MireDoublerAudioProcessor::getRendererCounts()
{
    const juce::ScopedLock lock (sideLock);
    const auto pair = sideRendererA != nullptr && sideRendererB != nullptr;
    return { mainRenderer != nullptr, pair, (int) retiredRenderers.size(),
             pair ? sideRendererA->getSampleRate() : 0.0 };
}

//==============================================================================
#if CORVANE_WITH_ARA
bool MireDoublerAudioProcessor::prepareForARA (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto* outputBus = getBus (false, 0);
    const auto bound = prepareToPlayForARA (sampleRate, maximumExpectedSamplesPerBlock,
                                            outputBus != nullptr ? outputBus->getNumberOfChannels() : 0,
                                            getProcessingPrecision());
    boundToARA = bound;

    if (!bound)
        return false;

    // The regions are read ahead and pre-rolled: nothing to compensate.
    mainRenderer.reset();
    currentKind = -1;
    setLatencySamples (0);
    prepareDryDelay (0);
    return true;
}

bool MireDoublerAudioProcessor::processBlockThroughARA (juce::AudioBuffer<float>& buffer,
                                                        const BlockSettings& settings)
{
    if (isBoundToARA() && isEditorView())
        pushSettingsToARA();

    if (!boundToARA)
        return false;

    if (auto* renderer = getPlaybackRenderer<CorvaneARAPlaybackRenderer>())
    {
        renderer->setOwnSettings (toRenderSettings (settings));
        renderer->setHostPrefetch (isPrefetching());
    }

    return processBlockForARA (buffer, isNonRealtime() ? Realtime::no : Realtime::yes, getPlayHead());
}

RenderSettings MireDoublerAudioProcessor::toRenderSettings (const BlockSettings& settings) noexcept
{
    RenderSettings result;
    result.kind = settings.kind;
    result.variation = settings.variationIndex;
    result.intensity = (float) std::clamp (settings.intensity, 0.0, 2.0);
    result.timing = (float) std::clamp (settings.timing, -1.0, 1.0);
    result.width = (float) std::clamp (settings.width, 0.0, 1.0);
    result.wide = settings.wide;
    result.wideLevel = (float) std::clamp (settings.wideLevel, 0.0, 1.0);
    result.wetOnly = settings.wetOnly;
    result.bypass = settings.bypass;
    return result;
}

void MireDoublerAudioProcessor::pushSettingsToARA()
{
    if (!isBoundToARA() || !isEditorView())
        return;

    using Specialisation = corvane::ara::ARADocumentControllerSpecialisation;
    auto* controller = Specialisation::getSpecialisedDocumentController<CorvaneARADocumentController> (
        getDocumentController());

    if (controller != nullptr)
        controller->getSharedSettings().push (toRenderSettings (readSettings()));
}
#endif

//==============================================================================
juce::AudioProcessorEditor* MireDoublerAudioProcessor::createEditor()
{
    return new MireDoublerAudioProcessorEditor (*this);
}

//==============================================================================
namespace
{
/**
    Brings every parameter value of a restored tree into what the parameter can hold: NaN and
    anything that is not a number ("", "abc", "0x40", which the parameter tree would read as 0)
    become the parameter's default, a number is clamped to the range and snapped to the step, the
    same way for every parameter. Only values that change are rewritten, in the form the parameter
    tree writes them, so that the next saved state holds the value the parameter has; a state the
    plug-in wrote passes unchanged. Of two children with one parameter's ID the last one counts,
    as in the parameter tree; both are brought into range.
*/
void bringValuesIntoRange (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* child : root.getChildIterator())
    {
        auto* parameter = parameters.getParameter (child->getStringAttribute ("id"));

        if (parameter == nullptr || !child->hasAttribute ("value"))
            continue;

        const auto written = StateXmlCheck::numberIn (child->getStringAttribute ("value"));
        const auto isNumber = written.has_value() && !std::isnan (*written);
        const auto wanted = isNumber ? *written : parameter->convertFrom0to1 (parameter->getDefaultValue());
        const auto legal = parameter->convertFrom0to1 (parameter->convertTo0to1 (wanted));

        if (!isNumber || legal != *written)
            child->setAttribute ("value", juce::var (legal).toString());
    }
}
} // namespace

void MireDoublerAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MireDoublerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The checks run on the text before the parser builds anything from it.
    const auto text = StateXmlCheck::textOf (data, sizeInBytes);

    if (!StateXmlCheck::mayBeParsed (text))
        return;

    const auto xml = juce::parseXML (text);

    // Older hosts and hand-edited projects may have changed the letter case of the root tag.
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
    {
        bringValuesIntoRange (*xml, parameters);
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MireDoublerAudioProcessor();
}
