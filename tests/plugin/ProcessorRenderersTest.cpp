// The processor's renderers over its lifecycle: none after construction, the main renderer and the
// WIDE pair after preparation, parked side renderers freed once no block can hold them.

#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"

#include <gtest/gtest.h>

namespace
{
void setPlain (MireDoublerAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void runTimer (int milliseconds = 60)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void processSilence (MireDoublerAudioProcessor& processor, int blocks = 1)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}
} // namespace

TEST (ProcessorRenderers, NoneUntilPreparedOrProcessed)
{
    MireDoublerAudioProcessor processor;
    runTimer();
    const auto counts = processor.getRendererCounts();
    EXPECT_FALSE (counts.main);
    EXPECT_FALSE (counts.sidePair);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // A block without preparation builds the main renderer with the defaults (44.1 kHz, 512).
    processSilence (processor);
    EXPECT_TRUE (processor.getRendererCounts().main);
    EXPECT_EQ (processor.getLatencySamples(), 2048 + 10648);
}

TEST (ProcessorRenderers, PrepareWithWideBuildsThePairAtOnceReleaseFreesEverything)
{
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f);
    processor.prepareToPlay (48000.0, 256);

    auto counts = processor.getRendererCounts();
    EXPECT_TRUE (counts.main);
    EXPECT_TRUE (counts.sidePair);
    EXPECT_EQ (processor.getLatencySamples(), 1024 + 10730);

    processor.releaseResources();
    counts = processor.getRendererCounts();
    EXPECT_FALSE (counts.main);
    EXPECT_FALSE (counts.sidePair);
    EXPECT_EQ (counts.retired, 0);
}

TEST (ProcessorRenderers, ReplacedSidePairsAreFreedOnceNoBlockHoldsThem)
{
    MireDoublerAudioProcessor processor;
    setPlain (processor, ParameterIDs::wide, 1.0f);
    processor.prepareToPlay (44100.0, 512);
    processSilence (processor);

    for (int change = 0; change < 6; ++change)
    {
        // A new kind: the next block finds no pair for it; the next tick builds one and parks the
        // old pair; once a block has completed after that, the tick after frees the parked pair.
        setPlain (processor, ParameterIDs::mode, (float) (change % 2 == 0 ? 1 : 0));
        processSilence (processor);
        runTimer();
        EXPECT_EQ (processor.getRendererCounts().retired, 2) << "change " << change;

        processSilence (processor);
        runTimer();
        EXPECT_EQ (processor.getRendererCounts().retired, 0) << "change " << change;
        EXPECT_TRUE (processor.getRendererCounts().sidePair);
    }
}

TEST (ProcessorRenderers, DestructionStopsRunningRenderers)
{
    auto processor = std::make_unique<MireDoublerAudioProcessor>();
    setPlain (*processor, ParameterIDs::wide, 1.0f);
    processor->prepareToPlay (44100.0, 512);
    processSilence (*processor, 20);
    processor.reset(); // renderer threads stopped before the parameters go; no crash, no leak
}
