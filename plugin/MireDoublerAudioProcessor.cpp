#include "plugin/MireDoublerAudioProcessor.h"

#include "editor/MireDoublerAudioProcessorEditor.h"
#include "engine/DryDelayLine.h"
#include "engine/DryStandIn.h"
#include "engine/PerformerEngine.h"
#include "engine/RendererKind.h"
#include "plugin/AsyncRenderer.h"
#include "plugin/ParameterIDs.h"
#include "plugin/StateXmlCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#if CORVANE_WITH_ARA
#include "ara/CorvaneARADocumentController.h"
#include "ara/CorvaneARAPlaybackRenderer.h"
#endif

#ifndef CORVANE_PRODUCT_NAME
#error "CORVANE_PRODUCT_NAME must name the module being built"
#endif

#ifdef JUCE_VST3_MAXIMUM_STATE_SIZE
// The VST3 wrapper reads the largest state the processor takes, with its own 60-byte tail.
static_assert (JUCE_VST3_MAXIMUM_STATE_SIZE == StateXmlCheck::maxBytes + 60);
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
    delete pendingMain.exchange (nullptr);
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
    const auto plain =
        value != nullptr ? value->load (std::memory_order_relaxed) : parameterDefaults[(size_t) index];

    // The parameters keep no value that is no number; should one get here all the same, the block
    // takes the default rather than filling the audio with NaN.
    return std::isfinite (plain) ? plain : parameterDefaults[(size_t) index];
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
    delete pendingMain.exchange (nullptr);

    // The block state starts afresh with the renderers.
    blockCounter = mainFedBlock = sideFedBlockA = sideFedBlockB = 0;
    pairInUse = nullptr;
    roadFading = false;

    for (auto* fade : { &mainFade, &sideFadeA, &sideFadeB })
        fade->prepare (sampleRate);

    hostPace.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    const auto settings = readSettings();
    wideMix.prepare (sampleRate);
    fallbackLevel.reset (sampleRate, 0.01);
    fallbackLevel.setCurrentAndTargetValue (settings.wetOnly ? 0.0f : 1.0f);
    road = settings.bypass ? Road::dry : (settings.wide ? Road::wide : Road::single);

#if CORVANE_WITH_ARA
    if (prepareForARA (sampleRate, maximumExpectedSamplesPerBlock))
        return;
#endif

    rebuildMainRenderer (settings.kind);

    // With WIDE on, the pair exists before the first block.
    if (hasParameter (wideIndex) && readParameter (wideIndex) >= 0.5f)
        buildSidePair();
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
    delete pendingMain.exchange (nullptr);
    releaseSideRenderers();
}

void MireDoublerAudioProcessor::beginPreparation (bool isReleased)
{
    const juce::ScopedLock lock (sideLock);
    released.store (isReleased, std::memory_order_relaxed);
    mainWanted.store (false, std::memory_order_relaxed);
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
std::unique_ptr<MireDoublerAudioProcessor::AsyncRenderer>
MireDoublerAudioProcessor::createMainRenderer (int kind) const
{
    if (!canRenderAtPreparedRate())
        return {};

    const auto ins = std::max (getTotalNumInputChannels(), 1);
    const auto channels = std::max (ins, std::max (getTotalNumOutputChannels(), 1));
    const auto settings = readSettings();
    const auto intensity =
        hasParameter (intensityIndex) ? (double) readParameter (intensityIndex) / 100.0 : 1.0;

    auto renderer = std::make_unique<AsyncRenderer> (getPreparedSampleRate(), channels, ins, kind, intensity,
                                                     getPreparedBlockSize(),
                                                     variationSeeds[(size_t) settings.variationIndex], 2);
    renderer->setTiming ((float) std::clamp (settings.timing, -1.0, 1.0));
    renderer->setWidth ((float) std::clamp (settings.width, 0.0, 1.0));
    renderer->setWetOnly (settings.wetOnly);
    return renderer;
}

void MireDoublerAudioProcessor::rebuildMainRenderer (int kind)
{
    const auto ins = std::max (getTotalNumInputChannels(), 1);
    const auto channels = std::max (ins, std::max (getTotalNumOutputChannels(), 1));
    const auto settings = readSettings();
    const auto maxBlockSize = getPreparedBlockSize();

    // The old renderer's thread is stopped before the new one starts.
    mainRenderer.reset();
    mainRenderer = createMainRenderer (kind);
    mainFedBlock = blockCounter > 0 ? blockCounter - 1 : 0;

    // Built with the dry line, before a block: both start from silence alike.
    if (blockCounter == 0 || mainRenderer == nullptr)
    {
        mainFade.startHeard();
    }
    else
    {
        mainRenderer->fadeInNextInput();
        mainFade.restart();
    }

    const auto workSamples = std::max (maxBlockSize, 1);

    for (auto* work : { &dryBuffer, &delayedDryBuffer, &sideBufferA, &sideBufferB, &fadeBuffer })
        if (work->getNumChannels() != channels || work->getNumSamples() != workSamples)
            work->setSize (channels, workSamples, false, false, true);

    if (gainBuffer.getNumSamples() != workSamples)
        gainBuffer.setSize (4, workSamples, false, false, true);

    currentKind = kind;
    currentVariation = settings.variation;
    lastOffline = isOfflineBlock();
    lastNonRealtime = isNonRealtime();

    // At a sample rate the renderers do not serve, the input passes through undelayed.
    setLatencySamples (mainRenderer != nullptr ? mainRenderer->latencySamples() : 0);
    prepareDryDelay (getLatencySamples());
}

int MireDoublerAudioProcessor::longestLatency() const
{
    if (!canRenderAtPreparedRate())
        return 0;

    auto longest = 0;

    for (auto kind : { RendererKind::electricDI, RendererKind::universalA, RendererKind::universalB })
        longest =
            std::max (longest, PerformerEngine::latencySamplesFor (getPreparedSampleRate(), (int) kind));

    return AsyncRenderer::fifoLatencyFor (getPreparedBlockSize()) + longest;
}

void MireDoublerAudioProcessor::prepareDryDelay (int delaySamples)
{
    if (dryDelay == nullptr)
        dryDelay = std::make_unique<DryDelayLine>();

    // Room for the latency of every model, so that a change of model moves the delay without
    // losing the signal it holds.
    dryDelay->prepare (std::max (getTotalNumOutputChannels(), 1), delaySamples, longestLatency());
}

std::uint32_t MireDoublerAudioProcessor::sideSeedB (const BlockSettings& settings) noexcept
{
    // DEFAULT is side A's own performance, so side B renders VAR 1 then.
    return settings.variation == 0 ? variationSeeds[1] : variationSeeds[(size_t) settings.variationIndex];
}

//==============================================================================
void MireDoublerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAnyBlock (buffer, false);
}

void MireDoublerAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAnyBlock (buffer, true);
}

void MireDoublerAudioProcessor::passThrough (juce::AudioBuffer<float>& buffer)
{
    if (dryDelay == nullptr)
        prepareDryDelay (getLatencySamples());

    dryDelay->process (buffer, std::max (getTotalNumInputChannels(), 1), true);
}

void MireDoublerAudioProcessor::processAnyBlock (juce::AudioBuffer<float>& buffer, bool hostBypass)
{
    const juce::ScopedNoDenormals noDenormals;

    // A call without samples (a host flushing parameters) changes nothing: no renderer is built,
    // reset or fed, and no pending fade is used up.
    if (buffer.getNumSamples() == 0)
        return;

    const auto settings = readSettings();
    const auto offline = isOfflineBlock();

#if CORVANE_WITH_ARA
    if (hostBypass && boundToARA)
    {
        // The ARA renderers read the regions themselves; the host's bypass hears the input.
        passThrough (buffer);
        return;
    }

    if (!hostBypass && processBlockThroughARA (buffer, settings))
        return;
#endif

    if (!canRenderAtPreparedRate())
    {
        // No renderer serves this sample rate: the input passes through.
        passThrough (buffer);
        return;
    }

    // Only a host that never prepared the instance gets here without a dry line.
    if (dryDelay == nullptr)
        prepareDryDelay (getLatencySamples());

    ++blockCounter;

    // A host that turns to offline rendering (a bounce or an export starts) gets a render from a
    // fresh start, whatever was processed before: every such render comes out the same.
    if (isNonRealtime() && !lastNonRealtime)
        startAfresh (settings);

    lastNonRealtime = isNonRealtime();

    if (offline)
        hostPace.clear();

    const auto aheadOfTime =
        offline || hostPace.update (buffer.getNumSamples(), juce::Time::getMillisecondCounterHiRes());

    takeMainRenderer (aheadOfTime);
    takeSidePair (settings, aheadOfTime);
    followKind (settings);
    followVariation (settings);
    chooseRoad (hostBypass || settings.bypass ? Road::dry : (settings.wide ? Road::wide : Road::single));
    readInputAndDry (buffer, offline);

    const auto n = buffer.getNumSamples();
    fallbackLevel.setTargetValue (settings.wetOnly ? 0.0f : 1.0f);

    renderRoad (road, buffer, settings, offline, aheadOfTime);

    if (roadFading)
    {
        // The road left is heard fading out under the new one.
        for (int ch = 0; ch < fadeBuffer.getNumChannels(); ++ch)
            fadeBuffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);

        renderRoad (fadeFrom, fadeBuffer, settings, offline, aheadOfTime);

        const auto fadeLength = mainFade.getFadeLength();
        const auto length = std::min (n, fadeLength - roadFadePosition);

        for (int ch = 0; ch < std::min (buffer.getNumChannels(), fadeBuffer.getNumChannels()); ++ch)
        {
            auto* out = buffer.getWritePointer (ch);
            const auto* old = fadeBuffer.getReadPointer (ch);

            for (int i = 0; i < length; ++i)
            {
                const auto t = (float) (roadFadePosition + i + 1) / (float) fadeLength;
                out[i] = old[i] + (out[i] - old[i]) * t;
            }
        }

        roadFadePosition += length;
        roadFading = roadFadePosition < fadeLength;
    }

    fallbackLevel.skip (n);
}

void MireDoublerAudioProcessor::startAfresh (const BlockSettings& settings)
{
    if (dryDelay != nullptr)
        dryDelay->clear();

    auto* sideA = publishedSideA.load (std::memory_order_acquire);
    auto* sideB = publishedSideB.load (std::memory_order_acquire);
    const std::tuple<AsyncRenderer*, RendererFade*, std::uint64_t*> renderers[] = {
        { mainRenderer.get(), &mainFade, &mainFedBlock },
        { sideB != nullptr ? sideA : nullptr, &sideFadeA, &sideFedBlockA },
        { sideA != nullptr ? sideB : nullptr, &sideFadeB, &sideFedBlockB },
    };

    if (mainRenderer != nullptr)
        mainRenderer->setRequestedSeed (variationSeeds[(size_t) settings.variationIndex]);

    if (sideA != nullptr && sideB != nullptr)
        sideB->setRequestedSeed (sideSeedB (settings));

    currentVariation = settings.variation;

    // Every renderer starts together with the emptied dry line, as after a preparation, with an
    // engine built for this block's settings, whatever it ran before.
    for (auto [renderer, fade, fedBlock] : renderers)
    {
        if (renderer == nullptr)
            continue;

        renderer->setIntensity ((float) std::clamp (settings.intensity, 0.0, 2.0));
        renderer->requestResetAndWait (2000, settings.kind);
        fade->startHeard();
        *fedBlock = blockCounter - 1;
    }

    pairInUse = sideA;
    roadFading = false;
    lastOffline = isOfflineBlock();
    wideMix.prepare (getPreparedSampleRate());
    fallbackLevel.setCurrentAndTargetValue (fallbackLevel.getTargetValue());
    hostPace.clear();
}

void MireDoublerAudioProcessor::takeMainRenderer (bool aheadOfTime)
{
    if (mainRenderer != nullptr)
        return;

    // A block after releaseResources puts the instance back in use.
    released.store (false, std::memory_order_relaxed);

    if (auto* handedOver = pendingMain.exchange (nullptr))
    {
        mainRenderer.reset (handedOver);
    }
    else if (aheadOfTime)
    {
        // Ahead of time there is no hurry, and the render comes out the same every time.
        mainRenderer = createMainRenderer (currentKind >= 0 ? currentKind : readSettings().kind);
    }
    else
    {
        // Built by the timer, away from the audio thread; the dry signal stands in meanwhile.
        mainWanted.store (true, std::memory_order_relaxed);
        return;
    }

    if (mainRenderer == nullptr)
        return;

    // It starts in this block, in the middle of the stream.
    mainWanted.store (false, std::memory_order_relaxed);
    mainFedBlock = blockCounter - 1;
    mainRenderer->fadeInNextInput();
    mainFade.restart();

    // The dry line was prepared with room for every model's latency.
    if (mainRenderer->latencySamples() != getLatencySamples() && dryDelay != nullptr)
    {
        setLatencySamples (mainRenderer->latencySamples());
        dryDelay->setDelay (getLatencySamples(), mainFade.getFadeLength());
    }

    currentKind = mainRenderer->getKind();
}

void MireDoublerAudioProcessor::takeSidePair (const BlockSettings& settings, bool aheadOfTime)
{
    // A block ahead of time that needs a pair builds it on the spot, as the timer would, so that
    // every render holds the whole double and comes out the same.
    if (settings.wide && aheadOfTime && publishedSideA.load (std::memory_order_acquire) == nullptr)
        buildSidePair();

    auto* sideA = publishedSideA.load (std::memory_order_acquire);

    if (sideA == pairInUse)
        return;

    // A new pair: heard at once when it starts with the dry line, otherwise from its first output.
    pairInUse = sideA;
    sideFedBlockA = sideFedBlockB = blockCounter - 1;

    for (auto [side, fade] :
         { std::pair{ sideA, &sideFadeA }, std::pair{ publishedSideB.load(), &sideFadeB } })
    {
        if (blockCounter == 1 || side == nullptr)
        {
            fade->startHeard();
        }
        else
        {
            side->fadeInNextInput();
            fade->restart();
        }
    }
}

void MireDoublerAudioProcessor::followKind (const BlockSettings& settings)
{
    if (settings.kind == currentKind || mainRenderer == nullptr)
        return;

    // The latency of the new model is reported at once; the dry line glides to it, and each
    // renderer follows as soon as nothing of it is heard (useRenderer).
    currentKind = settings.kind;
    const auto latency = mainRenderer->getFifoLatency() +
                         PerformerEngine::latencySamplesFor (getPreparedSampleRate(), settings.kind);
    setLatencySamples (latency);

    if (dryDelay != nullptr)
        dryDelay->setDelay (latency, mainFade.getFadeLength());
}

void MireDoublerAudioProcessor::followVariation (const BlockSettings& settings)
{
    if (settings.variation != currentVariation)
    {
        if (mainRenderer != nullptr)
            mainRenderer->setRequestedSeed (variationSeeds[(size_t) settings.variationIndex]);

        currentVariation = settings.variation;
    }

    // Side B follows the variation whenever it is there, also when it was published after the
    // variation changed or the change came during a bypass.
    auto* sideB = pairInUse != nullptr ? publishedSideB.load (std::memory_order_acquire) : nullptr;

    if (sideB != nullptr && sideB->getRequestedSeed() != sideSeedB (settings))
        sideB->setRequestedSeed (sideSeedB (settings));
}

void MireDoublerAudioProcessor::chooseRoad (Road target)
{
    if (target == road)
        return;

    if (roadFading && target == fadeFrom)
    {
        // Back to the road being left: the fade turns round where it stands.
        fadeFrom = road;
        roadFadePosition = mainFade.getFadeLength() - roadFadePosition;
    }
    else
    {
        // From a fade under way, the road heard more goes on fading out.
        if (!roadFading || 2 * roadFadePosition >= mainFade.getFadeLength())
            fadeFrom = road;

        roadFadePosition = 0;
    }

    road = target;
    roadFading = true;
}

void MireDoublerAudioProcessor::readInputAndDry (const juce::AudioBuffer<float>& buffer, bool offline)
{
    const auto n = buffer.getNumSamples();
    const auto ins = std::max (getTotalNumInputChannels(), 1);
    const auto channels = std::max (ins, std::max (getTotalNumOutputChannels(), 1));

    // Sized by preparation; a block longer than prepared grows them once.
    if (dryBuffer.getNumChannels() != channels || dryBuffer.getNumSamples() != n)
    {
        for (auto* work : { &dryBuffer, &delayedDryBuffer, &sideBufferA, &sideBufferB, &fadeBuffer })
            work->setSize (channels, n, false, false, true);

        gainBuffer.setSize (4, n, false, false, true);
    }

    const auto wideInUse = road == Road::wide || (roadFading && fadeFrom == Road::wide);

    if (offline != lastOffline && !wideInUse)
        lastOffline = offline;

    if (offline != lastOffline)
    {
        // Realtime and offline renders start from the same point: an empty dry line and fresh sides;
        // entering offline waits for them.
        if (dryDelay != nullptr)
            dryDelay->clear();

        auto* sideA = publishedSideA.load (std::memory_order_acquire);
        auto* sideB = publishedSideB.load (std::memory_order_acquire);

        if (sideA != nullptr && sideB != nullptr)
        {
            // They start afresh together with the emptied dry line, so they are heard at once.
            for (auto [side, fade] : { std::pair{ sideA, &sideFadeA }, std::pair{ sideB, &sideFadeB } })
            {
                if (offline)
                    side->requestResetAndWait (2000);
                else
                    side->requestReset();

                fade->startHeard();
            }
        }

        lastOffline = offline;
    }

    const auto sources = std::max (std::min (buffer.getNumChannels(), ins), 1);

    for (int ch = 0; ch < channels; ++ch)
    {
        dryBuffer.copyFrom (ch, 0, buffer, std::min (ch, sources - 1), 0, n);
        delayedDryBuffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);
    }

    // The dry line records every block, so that it holds the signal whichever road comes next.
    if (dryDelay != nullptr)
        dryDelay->process (delayedDryBuffer, ins, true);
    else
        delayedDryBuffer.clear();
}

void MireDoublerAudioProcessor::renderRoad (Road which, juce::AudioBuffer<float>& io,
                                            const BlockSettings& settings, bool offline, bool aheadOfTime)
{
    switch (which)
    {
        case Road::dry:
            for (int ch = 0; ch < std::min (io.getNumChannels(), delayedDryBuffer.getNumChannels()); ++ch)
                io.copyFrom (ch, 0, delayedDryBuffer, ch, 0, io.getNumSamples());
            break;

        case Road::single:
            renderSingle (io, settings, offline, aheadOfTime);
            break;

        case Road::wide:
            renderWide (io, settings, offline, aheadOfTime);
            break;
    }
}

void MireDoublerAudioProcessor::writeDryFallback (juce::AudioBuffer<float>& io, int fromSample) const noexcept
{
    // The latency-aligned dry signal, at the fallback level (none with wet only).
    const auto n = io.getNumSamples();
    const auto channels = std::min (io.getNumChannels(), delayedDryBuffer.getNumChannels());

    if (!fallbackLevel.isSmoothing())
    {
        if (fallbackLevel.getTargetValue() > 0.0f)
            for (int ch = 0; ch < channels; ++ch)
                io.copyFrom (ch, fromSample, delayedDryBuffer, ch, fromSample, n - fromSample);
        else
            io.clear (fromSample, n - fromSample);

        return;
    }

    auto glide = fallbackLevel;
    glide.skip (fromSample);

    for (int i = fromSample; i < n; ++i)
    {
        const auto level = glide.getNextValue();

        for (int ch = 0; ch < channels; ++ch)
            io.setSample (ch, i, delayedDryBuffer.getSample (ch, i) * level);
    }
}

bool MireDoublerAudioProcessor::useRenderer (AsyncRenderer& renderer, RendererFade& fade,
                                             std::uint64_t& fedBlock, int kind, bool aheadOfTime)
{
    // Left idle for a block or more (or never fed since the blocks began): what it holds, if only
    // the silence it started with, belongs to the past.
    if (fedBlock + 1 != blockCounter)
        restartRenderer (renderer, fade, kind, aheadOfTime);
    else if (renderer.getKind() != kind && fade.isSilent())
        restartRenderer (renderer, fade, kind, aheadOfTime);

    fedBlock = blockCounter;
    return renderer.getKind() == kind;
}

void MireDoublerAudioProcessor::restartRenderer (AsyncRenderer& renderer, RendererFade& fade, int kind,
                                                 bool aheadOfTime)
{
    // Ahead of time, the block waits for the restart, so that a render always comes out the same.
    if (aheadOfTime)
        renderer.requestResetAndWait (2000, kind);
    else
        renderer.requestReset (kind);

    renderer.fadeInNextInput();
    fade.restart();
}

void MireDoublerAudioProcessor::renderSingle (juce::AudioBuffer<float>& io, const BlockSettings& settings,
                                              bool offline, bool aheadOfTime)
{
    auto* renderer = mainRenderer.get();

    if (renderer == nullptr)
    {
        writeDryFallback (io, 0);
        return;
    }

    // This block's settings go with its samples, and to the engine of a restart it asks for.
    renderer->setIntensity ((float) std::clamp (settings.intensity, 0.0, 2.0));
    renderer->setTiming ((float) std::clamp (settings.timing, -1.0, 1.0));
    renderer->setWidth ((float) std::clamp (settings.width, 0.0, 1.0));
    renderer->setWetOnly (settings.wetOnly);
    const auto wanted = useRenderer (*renderer, mainFade, mainFedBlock, settings.kind, aheadOfTime);

    if (!renderer->isReady())
    {
        // A restart is under way: the dry signal, aligned as the double would be.
        mainFade.silence();
        writeDryFallback (io, 0);
        return;
    }

    const auto n = io.getNumSamples();
    auto* delivered = gainBuffer.getWritePointer (3);
    const auto delivery = renderer->process (io, offline, delivered);
    auto* gains = gainBuffer.getWritePointer (0);
    const auto heard = mainFade.apply (n, renderer->latencySamples(), wanted, gains);

    if (delivery == AsyncRenderer::Delivery::startingAfresh)
        renderer->followFreshStart (mainFade);

    const auto whole = delivery == AsyncRenderer::Delivery::whole;

    // Part of the renderer is heard, or it delivered part of the block: the dry signal makes up
    // the rest, so that a renderer that falls behind loses only the double.
    if (!heard || !whole)
        DryStandIn::mix (io, delayedDryBuffer, heard ? nullptr : gains, whole ? nullptr : delivered,
                         fallbackLevel);
}

void MireDoublerAudioProcessor::renderWide (juce::AudioBuffer<float>& io, const BlockSettings& settings,
                                            bool offline, bool aheadOfTime)
{
    const auto n = io.getNumSamples();
    const auto channels = dryBuffer.getNumChannels();
    auto* sideA = publishedSideA.load (std::memory_order_acquire);
    auto* sideB = publishedSideB.load (std::memory_order_acquire);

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

    const std::tuple<AsyncRenderer*, juce::AudioBuffer<float>*, RendererFade*, std::uint64_t*, int>
        sides[] = { { sideA, &sideBufferA, &sideFadeA, &sideFedBlockA, 1 },
                    { sideB, &sideBufferB, &sideFadeB, &sideFedBlockB, 2 } };

    for (auto [side, sideBuffer, fade, fedBlock, gainRow] : sides)
    {
        if (side == nullptr || sideA == nullptr || sideB == nullptr)
        {
            // No pair yet: the dry signal alone.
            sideBuffer->clear();
            continue;
        }

        side->setIntensity ((float) std::clamp (settings.intensity, 0.0, 2.0));
        side->setTiming ((float) std::clamp (settings.timing, -1.0, 1.0));
        side->setWidth (0.0f);
        side->setWetOnly (true);
        const auto wanted = useRenderer (*side, *fade, *fedBlock, settings.kind, aheadOfTime);

        if (!side->isReady())
        {
            fade->silence();
            sideBuffer->clear();
            continue;
        }

        // Wet only: where the side delivers nothing, it is silent and the dry signal beside it stays.
        const auto delivery = side->process (*sideBuffer, offline);
        auto* gains = gainBuffer.getWritePointer (gainRow);

        if (!fade->apply (n, side->latencySamples(), wanted, gains))
            for (int ch = 0; ch < sideBuffer->getNumChannels(); ++ch)
                juce::FloatVectorOperations::multiply (sideBuffer->getWritePointer (ch), gains, n);

        if (delivery == AsyncRenderer::Delivery::startingAfresh)
            side->followFreshStart (*fade);
    }

    for (int ch = 2; ch < io.getNumChannels(); ++ch)
        io.clear (ch, 0, n);

    wideMix.process (sideBufferA, sideBufferB, delayedDryBuffer, channels, io, 0, n,
                     { (float) std::clamp (settings.wideLevel, 0.0, 1.0),
                       (float) std::clamp (settings.width, 0.0, 1.0), settings.wetOnly },
                     false);
}

//==============================================================================
void MireDoublerAudioProcessor::timerCallback()
{
    // A block that found no main renderer asked for one.
    if (mainWanted.load (std::memory_order_relaxed) && pendingMain.load() == nullptr)
    {
        const auto preparation = preparations.load (std::memory_order_acquire);

        if (!released.load (std::memory_order_relaxed))
        {
            auto renderer = createMainRenderer (readSettings().kind);
            const juce::ScopedLock lock (sideLock);

            // A preparation that came in between builds its own.
            if (renderer != nullptr && preparations.load (std::memory_order_relaxed) == preparation &&
                mainWanted.load (std::memory_order_relaxed))
            {
                pendingMain.store (renderer.release());
                mainWanted.store (false, std::memory_order_relaxed);
            }
        }
    }

    if (hasParameter (wideIndex) && readParameter (wideIndex) >= 0.5f)
        buildSidePair();
}

void MireDoublerAudioProcessor::buildSidePair()
{
    if (publishedSideA.load (std::memory_order_acquire) != nullptr)
        return;

    // The preparation this pair is built for, read before its sample rate and block size.
    const auto preparation = preparations.load (std::memory_order_acquire);

    // A released instance holds no renderer, and no renderer serves an unsupported sample rate.
    if (released.load (std::memory_order_relaxed) || !canRenderAtPreparedRate())
        return;

    const auto settings = readSettings();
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

    const juce::ScopedLock lock (sideLock);

    // prepareToPlay or releaseResources came in between, or another thread published a pair: this
    // one goes (outside the lock, when the pointers leave scope) unpublished.
    if (preparations.load (std::memory_order_relaxed) != preparation ||
        released.load (std::memory_order_relaxed) ||
        publishedSideA.load (std::memory_order_relaxed) != nullptr)
        return;

    sideRendererA = std::move (sideA);
    sideRendererB = std::move (sideB);
    // B first: a block that sees A sees B.
    publishedSideB.store (sideRendererB.get(), std::memory_order_release);
    publishedSideA.store (sideRendererA.get(), std::memory_order_release);
}

void MireDoublerAudioProcessor::releaseSideRenderers()
{
    publishedSideA.store (nullptr, std::memory_order_release);
    publishedSideB.store (nullptr, std::memory_order_release);

    std::unique_ptr<AsyncRenderer> a, b;

    {
        const juce::ScopedLock lock (sideLock);
        a = std::move (sideRendererA);
        b = std::move (sideRendererB);
    }

    // Their threads are stopped outside the lock, side A first.
    a.reset();
    b.reset();
}

MireDoublerAudioProcessor::RendererCounts MireDoublerAudioProcessor::getRendererCounts()
{
    const juce::ScopedLock lock (sideLock);
    const auto pair = sideRendererA != nullptr && sideRendererB != nullptr;
    return { mainRenderer != nullptr, pair, pair ? sideRendererA->getSampleRate() : 0.0 };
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

/**
    Gives every parameter a value in a restored tree: a child with a parameter's ID but without a
    value, and a parameter without a child, take the parameter's default. The parameter tree would
    take the default as well, but it writes a value into the tree only when the parameter changes,
    so the next saved state held such a child without a value. A missing child is added at the end,
    in the order of the IDs, where the parameter tree would add it.
*/
void giveEveryParameterAValue (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
{
    auto ids = parameterOrder;
    std::sort (ids.begin(), ids.end(), [] (const char* a, const char* b) { return std::strcmp (a, b) < 0; });

    for (const auto* id : ids)
    {
        auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr)
            continue;

        const auto defaultText =
            juce::var (parameter->convertFrom0to1 (parameter->getDefaultValue())).toString();
        auto found = false;

        for (auto* child : root.getChildIterator())
        {
            if (child->getStringAttribute ("id") != id)
                continue;

            found = true;

            if (!child->hasAttribute ("value"))
                child->setAttribute ("value", defaultText);
        }

        if (!found)
        {
            // The tag the parameter tree gives its children.
            auto* child = root.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            child->setAttribute ("value", defaultText);
        }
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
        giveEveryParameterAValue (*xml, parameters);
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MireDoublerAudioProcessor();
}
