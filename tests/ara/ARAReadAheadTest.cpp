// Reading ahead from a slow host: a realtime block never waits for the host's disk, an offline
// render waits for every sample.

#include "ARAPluginTestSupport.h"

#include "tools/host/ExamplePhrase.h"

using namespace ara_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int slowReadMs = 200;
} // namespace

TEST (ARAReadAhead, RealtimeBlockOverASlowHostReturnsAtOnceWithSilenceForWhatIsMissing)
{
    CorvaneDocument document;
    document.host.getAudioAccess().setReadDelay (slowReadMs);
    const auto samples = distinctSamples (5 * (int) rate);
    auto* region = document.host.addRegion (document.host.addSource (samples, rate), 0.0);
    auto& instance = document.addInstance (playbackRendererRole);
    setPlain (instance, ParameterIDs::bypass, 1);
    ASSERT_TRUE (document.host.assignRegion (instance, region));
    document.host.prepare (instance, rate, blockSize, 2, false);

    // The first block prepares the region; the host is still reading when the next one comes.
    juce::AudioBuffer<float> block (2, blockSize);
    document.host.processBlock (instance, block, 0, true);
    EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    document.host.processBlock (instance, block, blockSize, true);
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;

    // A fraction of one read of the host, and the host had not delivered yet.
    EXPECT_LT (took, slowReadMs / 4) << "the block waited for the host";
    EXPECT_EQ (document.host.getAudioAccess().getCompletedReadCount(), 0);
    EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f);

    // Once the read-ahead thread has the samples, they are played where they belong.
    juce::Thread::sleep (3 * slowReadMs);
    document.host.processBlock (instance, block, 2 * blockSize, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (block.getSample (c, i), samples.getSample (c, 2 * blockSize + i));

    document.host.release (instance);
}

TEST (ARAReadAhead, OfflineRenderOverASlowHostIsComplete)
{
    constexpr int length = (int) (1.5 * rate);
    const auto phrase = makeExamplePhrase (rate);
    juce::AudioBuffer<float> samples (2, length);

    for (int c = 0; c < 2; ++c)
        samples.copyFrom (c, 0, phrase, 0, c * 100, length);

    juce::AudioBuffer<float> renders[2];

    for (const auto readDelay : { 0, slowReadMs })
    {
        CorvaneDocument document;
        document.host.getAudioAccess().setReadDelay (readDelay);
        auto* region = document.host.addRegion (document.host.addSource (samples, rate), 0.0);
        auto& instance = document.addInstance (playbackRendererRole);
        setPlain (instance, ParameterIDs::mode, 1);
        ASSERT_TRUE (document.host.assignRegion (instance, region));
        document.host.prepare (instance, rate, blockSize, 2, true);
        renders[readDelay > 0 ? 1 : 0] = document.host.play (instance, 0, length, blockSize, 2);
        document.host.release (instance);
    }

    EXPECT_GT (renders[0].getMagnitude (0, length), 0.1f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (renders[1].getSample (c, i), renders[0].getSample (c, i))
                << "channel " << c << " sample " << i;
}
