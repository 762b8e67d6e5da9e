/*
 * Supplies the test doubles for the ARA layer tests. TestDocumentController counts live instances
 * in a static, logs the model hooks as short strings, writes and reads archives as raw bytes,
 * reports a fixed head time, and creates RecordingPlaybackRenderer objects. testFactory builds one
 * ARAFactory for that controller, shared by every test. TestProcessor is a stereo processor whose
 * prepare, process and release calls go straight to the ARA extension's helpers, and recorder
 * reaches its playback renderer. rampSamples makes recognisable nonzero samples.
 */
#pragma once

#include "ara/layer/ARADocumentControllerSpecialisation.h"
#include "ara/layer/ARAEditorRenderer.h"
#include "ara/layer/ARAEditorView.h"
#include "ara/layer/ARAInputStream.h"
#include "ara/layer/ARAOutputStream.h"
#include "ara/layer/ARAPlaybackRegion.h"
#include "ara/layer/ARAPlaybackRenderer.h"
#include "ara/layer/AudioProcessorARAExtension.h"
#include "tools/host/SimulatedARAHost.h"

#include <gtest/gtest.h>

#include <optional>

namespace ara_test
{
using namespace corvane::ara;

/** A playback renderer that records what it is asked to do and reads its regions' ranges, so that
    a freed region shows up under the sanitizers. */
class RecordingPlaybackRenderer final : public ARAPlaybackRenderer
{
public:
    using ARAPlaybackRenderer::ARAPlaybackRenderer;
    using ARAPlaybackRenderer::processBlock;

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override
    {
        ++blocks;
        lastPosition = positionInfo;
        regionSamples = 0;

        // Reading every region's range on each block touches each region, so a freed region shows
        // up under the sanitizers; the rate is fixed at 48 kHz whatever the processor was prepared
        // with.
        for (auto* region : getPlaybackRegions())
            regionSamples += region->getSampleRange (48000.0).getLength();

        // The block is cleared so that the renderer's output is always silence.
        buffer.clear();
        return true;
    }

    int blocks = 0;
    juce::int64 regionSamples = 0;
    // Holds the last position seen, or stays empty until the first block.
    std::optional<juce::AudioPlayHead::PositionInfo> lastPosition;
};

/** The test plug-in's document controller: counts its instances and what it was told. */
class TestDocumentController final
    : public ARADocumentControllerSpecialisation
    , public ARAAudioSourceListener
    , public ARAPlaybackRegionListener
{
public:
    TestDocumentController (const ARAFactory* entry, const DocumentControllerHostInstance* instance)
        : ARADocumentControllerSpecialisation (entry, instance)
    {
        ++alive;
    }

    ~TestDocumentController() override { --alive; }

    // The count is static and shared by every controller in the process, not reset between tests.
    static inline int alive = 0;
    juce::StringArray events;
    // Whatever the test puts here is written verbatim by doStoreObjectsToStream.
    juce::MemoryBlock archiveToWrite;
    juce::MemoryBlock lastRestored;
    // The tail time, in seconds, that doGetPlaybackRegionHeadAndTailTime reports for every region.
    double tailTime = 0.0;

    void willBeginEditing (ARADocument*) override { events.add ("begin"); }
    void didEndEditing (ARADocument*) override { events.add ("end"); }
    void didAddAudioSourceToDocument (ARADocument*, ARAAudioSource*) override { events.add ("add source"); }
    void willDestroyDocument (ARADocument*) override { events.add ("destroy document"); }
    void willDestroyAudioSource (ARAAudioSource*) override { events.add ("destroy source"); }
    void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override
    {
        events.add (enable ? "enable" : "disable");
    }
    void willUpdatePlaybackRegionProperties (ARAPlaybackRegion*, const PlaybackRegionProperties&) override
    {
        events.add ("update region");
    }
    void willDestroyPlaybackRegion (ARAPlaybackRegion*) override { events.add ("destroy region"); }

protected:
    bool doRestoreObjectsFromStream (ARAInputStream& input, const ARARestoreObjectsFilter*) override
    {
        // Clearing first stops an earlier restore's bytes from mixing with this one.
        lastRestored.reset();
        input.readIntoMemoryBlock (lastRestored);
        return true;
    }

    bool doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter*) override
    {
        // A failed write makes storing fail.
        return output.write (archiveToWrite.getData(), archiveToWrite.getSize());
    }

    ARAPlaybackRenderer* doCreatePlaybackRenderer() override
    {
        return new RecordingPlaybackRenderer (getDocumentController());
    }

    // The head is always 0.25 s and the tail is always tailTime, whatever the region.
    void doGetPlaybackRegionHeadAndTailTime (const ARAPlaybackRegion*, double* head, double* tail) override
    {
        *head = 0.25;
        *tail = tailTime;
    }
};

inline const ARAFactory& testFactory()
{
    // A function-local static is built once, on the first call, so all tests share one factory.
    static const ARAFactory factory = []
    {
        ARADocumentControllerSpecialisation::FactoryConfig<TestDocumentController> config;
        config.factoryID = "com.example.test";
        return ARAFactory (config);
    }();

    return factory;
}

/** The smallest audio processor with the ARA extension; its ARA helpers are opened up for tests. */
class TestProcessor final
    : public juce::AudioProcessor
    , public AudioProcessorARAExtension
{
public:
    // There is one stereo output bus and no input bus.
    TestProcessor()
        : juce::AudioProcessor (
              BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    using AudioProcessorARAExtension::getTailLengthSecondsForARA;
    using AudioProcessorARAExtension::prepareToPlayForARA;
    using AudioProcessorARAExtension::processBlockForARA;
    using AudioProcessorARAExtension::releaseResourcesForARA;

    const juce::String getName() const override { return "test"; }
    void prepareToPlay (double rate, int block) override
    {
        // The channel count is fixed at 2 to match the stereo output bus.
        prepareToPlayForARA (rate, block, 2, singlePrecision);
    }
    void releaseResources() override { releaseResourcesForARA(); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // getPlayHead can be null outside a host; the extension then treats the host as stopped.
        processBlockForARA (buffer, Realtime::yes, getPlayHead());
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    RecordingPlaybackRenderer* recorder() const { return getPlaybackRenderer<RecordingPlaybackRenderer>(); }
};

/** Stereo test samples: a ramp on the left, its negative on the right. */
inline juce::AudioBuffer<float> rampSamples (int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> samples (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            samples.setSample (c, i, (float) (i + 1) * (c % 2 == 0 ? 1.0f : -1.0f) / (float) numSamples);

    return samples;
}
} // namespace ara_test
