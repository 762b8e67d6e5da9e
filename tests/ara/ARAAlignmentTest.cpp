// An instance bound to ARA reports no latency: its regions come out aligned with host time. With
// the same seed and settings its output is the plain path's output moved forward by the plain
// path's latency, sample for sample, for each performer model and in WIDE mode, at every host rate
// and block size.

#include "ARAPluginTestSupport.h"

#include "tools/host/ExamplePhrase.h"

using namespace ara_test;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

/** A stereo guitar phrase: the example phrase, its right channel 7 ms behind the left. */
juce::AudioBuffer<float> stereoPhrase (int length)
{
    const auto phrase = makeExamplePhrase (rate);
    const auto delay = (int) (0.007 * rate);
    juce::AudioBuffer<float> stereo (2, length);
    stereo.clear();
    stereo.copyFrom (0, 0, phrase, 0, 0, std::min (length, phrase.getNumSamples()));
    stereo.copyFrom (1, delay, phrase, 0, 0, std::min (length - delay, phrase.getNumSamples()));
    return stereo;
}

void setParameters (MireDoublerAudioProcessor& processor,
                    const std::vector<std::pair<const char*, float>>& values)
{
    for (const auto& [id, value] : values)
        setPlain (processor, id, value);
}

/** The plain path: the input, then the latency's worth of silence, through an unbound instance. */
juce::AudioBuffer<float> renderPlain (const juce::AudioBuffer<float>& input,
                                      const std::vector<std::pair<const char*, float>>& parameters,
                                      int& latency, double sampleRate = rate)
{
    MireDoublerAudioProcessor processor;
    setParameters (processor, parameters);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (input.getNumChannels()));
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, blockSize);
    latency = processor.getLatencySamples();

    const auto total = input.getNumSamples() + latency;
    juce::AudioBuffer<float> output (2, total);
    output.clear();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const auto n = std::min (blockSize, total - start);
        block.setSize (2, n, false, false, true);
        block.clear();

        for (int c = 0; c < input.getNumChannels(); ++c)
            if (start < input.getNumSamples())
                block.copyFrom (c, 0, input, c, start, std::min (n, input.getNumSamples() - start));

        processor.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }

    processor.releaseResources();
    return output;
}
} // namespace

TEST (ARAAlignment, LatencyIsZeroWhileBound)
{
    CorvaneDocument document;
    auto& bound = document.addInstance (playbackRendererRole);
    MireDoublerAudioProcessor unbound;

    // An instance that ran unbound before reports no latency once it is bound and prepared again.
    auto& formerlyUnbound = *document.instances.emplace_back (std::make_unique<MireDoublerAudioProcessor>());
    document.host.prepare (formerlyUnbound, rate, blockSize, 2, false);
    EXPECT_GT (formerlyUnbound.getLatencySamples(), 2048);
    document.host.release (formerlyUnbound);
    ASSERT_TRUE (document.host.bind (formerlyUnbound, allRoles, playbackRendererRole));
    document.host.prepare (formerlyUnbound, rate, blockSize, 2, false);
    EXPECT_EQ (formerlyUnbound.getLatencySamples(), 0);
    EXPECT_FALSE (formerlyUnbound.getRendererCounts().main);
    document.host.release (formerlyUnbound);

    for (auto* instance : { &bound, &unbound })
        document.host.prepare (*instance, rate, blockSize, 2, false);

    EXPECT_EQ (bound.getLatencySamples(), 0);
    EXPECT_GT (unbound.getLatencySamples(), 2048);
    EXPECT_FALSE (bound.getRendererCounts().main);

    // Bound with the editor view only: still no latency, and silence from the ARA side.
    auto& viewer = document.addInstance (editorViewRole);
    document.host.prepare (viewer, rate, blockSize, 2, false);
    EXPECT_EQ (viewer.getLatencySamples(), 0);

    for (auto* instance : { &bound, &unbound, &viewer })
        document.host.release (*instance);
}

TEST (ARAAlignment, EqualsThePlainPathShiftedByItsLatency)
{
    struct Case
    {
        const char* name;
        int inputChannels;
        std::vector<std::pair<const char*, float>> parameters;
    };
    // WIDE with a mono source: the plain path feeds its sides the average of its input channels,
    // the region renderer the source's channel 0, which are then the same.
    const std::vector<Case> cases{
        { "ELECTRIC DI, VAR 3", 2, { { ParameterIDs::variation, 3 }, { ParameterIDs::timing, 40 } } },
        { "UNI A",
          2,
          { { ParameterIDs::mode, 1 }, { ParameterIDs::intensity, 80 }, { ParameterIDs::width, 60 } } },
        { "UNI B, VAR 6",
          2,
          { { ParameterIDs::mode, 1 }, { ParameterIDs::vocalRenderer, 1 }, { ParameterIDs::variation, 6 } } },
        { "UNI A, WIDE, mono",
          1,
          { { ParameterIDs::mode, 1 },
            { ParameterIDs::wide, 1 },
            { ParameterIDs::variation, 2 },
            { ParameterIDs::width, 70 },
            { ParameterIDs::wideLevel, 80 } } },
    };

    constexpr int length = (int) (2.5 * rate);
    const auto stereoInput = stereoPhrase (length);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> input (c.inputChannels, length);

        for (int ch = 0; ch < c.inputChannels; ++ch)
            input.copyFrom (ch, 0, stereoInput, ch, 0, length);

        int latency = 0;
        const auto plain = renderPlain (input, c.parameters, latency);

        CorvaneDocument document;
        auto* region = document.host.addRegion (document.host.addSource (input, rate), 0.0);
        auto& instance = document.addInstance (playbackRendererRole);
        setParameters (instance, c.parameters);
        ASSERT_TRUE (document.host.assignRegion (instance, region));
        document.host.prepare (instance, rate, blockSize, 2, true);
        const auto ara = document.host.play (instance, 0, length, blockSize, 2);
        document.host.release (instance);

        int differing = 0;
        float largest = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const auto difference = std::abs (ara.getSample (ch, i) - plain.getSample (ch, i + latency));
                differing += difference != 0.0f ? 1 : 0;
                largest = std::max (largest, difference);
            }

        EXPECT_EQ (differing, 0) << "largest difference " << largest;
        EXPECT_GT (ara.getMagnitude (0, length), 0.05f) << "the double is heard";
    }
}

TEST (ARAAlignment, EveryHostRateAndBlockSizeGivesTheSameRender)
{
    // A 44.1 kHz source long enough for the region's reads to cross two read-ahead blocks; at the
    // lowest rates one 8192-sample block spans more than one of them.
    constexpr double sourceRate = 44100.0;
    constexpr int sourceLength = (int) (1.6 * sourceRate);
    const auto source = stereoPhrase (sourceLength);
    const std::vector<std::pair<const char*, float>> electricDI{ { ParameterIDs::variation, 2 } };

    for (const auto hostRate : { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (hostRate);
        const auto ratio = sourceRate / hostRate;
        const auto length = (int) std::floor (1.6 * hostRate + 0.5);

        // References: the resampled source in bypass, and the plain path over it, shifted by its
        // latency, for the model.
        const auto bypassed = resampledSource (source, ratio, length);
        int latency = 0;
        const auto plain = renderPlain (bypassed, electricDI, latency, hostRate);

        for (const auto bypass : { true, false })
        {
            SCOPED_TRACE (bypass ? "bypassed" : "ELECTRIC DI");

            for (const auto hostBlock : { 7, 512, 8192 })
            {
                SCOPED_TRACE (hostBlock);
                CorvaneDocument document;
                auto* region = document.host.addRegion (document.host.addSource (source, sourceRate), 0.0);
                auto& instance = document.addInstance (playbackRendererRole);
                setParameters (instance, electricDI);
                setPlain (instance, ParameterIDs::bypass, bypass ? 1.0f : 0.0f);
                ASSERT_TRUE (document.host.assignRegion (instance, region));
                document.host.prepare (instance, hostRate, hostBlock, 2, true);
                ASSERT_EQ (region->getSampleRange (hostRate).getEnd(), length);
                const auto ara = document.host.play (instance, 0, length, hostBlock, 2);
                document.host.release (instance);

                int differing = 0, firstDifference = -1;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < length; ++i)
                    {
                        const auto expected =
                            bypass ? bypassed.getSample (ch, i) : plain.getSample (ch, i + latency);

                        if (ara.getSample (ch, i) != expected)
                        {
                            ++differing;
                            firstDifference = firstDifference < 0 ? i : firstDifference;
                        }
                    }

                EXPECT_EQ (differing, 0) << "first at sample " << firstDifference;
                EXPECT_GT (ara.getMagnitude (0, length), 0.05f);
            }
        }
    }
}
