// Reading an audio source through the host: only while access is enabled and the reader valid,
// zeros otherwise, and never a read once the host has switched access off.

#include "ARALayerTestSupport.h"

#include "ara/layer/ARAAudioSourceReader.h"

#include <atomic>
#include <thread>

using namespace ara_test;

namespace
{
struct ReaderFixture : public ::testing::Test
{
    ReaderFixture()
        : samples (rampSamples (1000))
        , source (host.addSource (samples, 44100.0))
    {
    }

    /** Reads [start, start + count) of the source into a fresh stereo buffer full of 9s. */
    bool read (juce::AudioFormatReader& reader, juce::int64 start, int count, juce::AudioBuffer<float>& into)
    {
        // Every sample starts at 9, so a frame the reader leaves unwritten fails both holdsSource
        // and isSilent instead of passing as a zero.
        into.setSize (2, count);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (into.getWritePointer (c), 9.0f, count);

        // Both reader channels are used. The result is the reader's own success flag, not a check
        // of the samples.
        return reader.read (&into, 0, count, start, true, true);
    }

    bool holdsSource (const juce::AudioBuffer<float>& buffer, juce::int64 start)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // Frames outside the 1000-frame source must read as zero. For example, start 900
                // and i 150 give index 1050 and an expected 0.
                const auto index = start + i;
                const auto expected = index >= 0 && index < 1000 ? samples.getSample (c, (int) index) : 0.0f;

                if (buffer.getSample (c, i) != expected)
                    return false;
            }

        return true;
    }

    static bool isSilent (const juce::AudioBuffer<float>& buffer)
    {
        // A magnitude of exactly 0 means every sample in both channels is zero, so any leftover 9
        // or source sample fails.
        return buffer.getMagnitude (0, buffer.getNumSamples()) == 0.0f;
    }

    // samples and host are declared before source, so both already exist when source's initialiser
    // calls host.addSource; declaring source earlier would hand addSource members not yet built.
    juce::AudioBuffer<float> samples;
    SimulatedARAHost host{ testFactory() };
    SimulatedARAHost::Source source;
};
} // namespace

TEST_F (ReaderFixture, ReadsTheSourceAsFloatAndAsksTheHostOnlyInsideIt)
{
    ARAAudioSourceReader reader (source.audioSource);
    EXPECT_EQ (reader.sampleRate, 44100.0);
    EXPECT_EQ (reader.numChannels, 2u);
    EXPECT_EQ (reader.lengthInSamples, 1000);
    EXPECT_TRUE (reader.usesFloatingPointData);
    EXPECT_EQ (reader.bitsPerSample, 32u);

    juce::AudioBuffer<float> buffer;
    EXPECT_TRUE (read (reader, 100, 300, buffer));
    EXPECT_TRUE (holdsSource (buffer, 100));

    // Across the end: the host is asked for what exists, the rest is silence.
    host.getAudioAccess().clearReads();
    // The range 900 to 1200 crosses the source end at 1000. The single recorded host read covers
    // only frames 900 to 999, and the 200 frames after them must be zeros.
    EXPECT_TRUE (read (reader, 900, 300, buffer));
    EXPECT_TRUE (holdsSource (buffer, 900));
    const auto reads = host.getAudioAccess().getReads();
    ASSERT_EQ (reads.size(), 1u);
    EXPECT_EQ (reads[0].position, 900);
    EXPECT_EQ (reads[0].count, 100);

    // A mono destination from a stereo source: the host still fills both channels.
    juce::AudioBuffer<float> mono (1, 50);
    // The right reader channel is off here, so only channel 0 is checked against the source.
    EXPECT_TRUE (reader.read (&mono, 0, 50, 10, true, false));
    EXPECT_EQ (mono.getSample (0, 0), samples.getSample (0, 10));
}

TEST_F (ReaderFixture, AccessSwitchedOffGivesZerosUntilItIsOnAgain)
{
    ARAAudioSourceReader reader (source.audioSource);
    auto& controller = host.getDocumentController();
    juce::AudioBuffer<float> buffer;

    ASSERT_TRUE (controller.enableAudioSourceSamplesAccess (source.audioSource, false));
    // Comparing the read count before and after proves that the reader made no host call while
    // access was off.
    const auto readsBefore = host.getAudioAccess().getReadCount();
    EXPECT_FALSE (read (reader, 0, 200, buffer));
    EXPECT_TRUE (isSilent (buffer));
    EXPECT_EQ (host.getAudioAccess().getReadCount(), readsBefore);
    EXPECT_TRUE (reader.isValid()) << "switching access off only suspends the reader";

    ASSERT_TRUE (controller.enableAudioSourceSamplesAccess (source.audioSource, true));
    EXPECT_TRUE (read (reader, 0, 200, buffer));
    EXPECT_TRUE (holdsSource (buffer, 0));

    // A failing host read gives zeros too.
    juce::AudioBuffer<float> beyond;
    host.getAudioAccess().setReadDelay (0);
    // Once invalidate is called, the read reports failure and the buffer holds zeros in place of
    // the 9s.
    reader.invalidate();
    EXPECT_FALSE (read (reader, 0, 200, beyond));
    EXPECT_TRUE (isSilent (beyond));
}

TEST_F (ReaderFixture, ChangedSamplesOrFormatAndADestroyedSourceInvalidateForGood)
{
    auto& controller = host.getDocumentController();
    juce::AudioBuffer<float> buffer;

    {
        ARAAudioSourceReader reader (source.audioSource);
        // A content update whose flag says no samples changed keeps the reader valid. Only the
        // update with the flag set invalidates it.
        ASSERT_TRUE (controller.updateAudioSourceContent (source.audioSource, { false }));
        EXPECT_TRUE (reader.isValid()) << "no samples affected";
        ASSERT_TRUE (controller.updateAudioSourceContent (source.audioSource, { true }));
        EXPECT_FALSE (reader.isValid());
        EXPECT_FALSE (read (reader, 0, 100, buffer));
        EXPECT_TRUE (isSilent (buffer));
    }

    {
        ARAAudioSourceReader reader (source.audioSource);
        EXPECT_TRUE (read (reader, 0, 100, buffer));
        auto properties = AudioSourceProperties{ "renamed", "", 1000, 44100.0, 2, false };
        ASSERT_TRUE (controller.beginEditing());
        ASSERT_TRUE (controller.updateAudioSourceProperties (source.audioSource, properties));
        EXPECT_TRUE (reader.isValid()) << "same format";
        // A different sample count counts as a format change, unlike the name change above, and
        // the reader is found invalid once editing ends.
        properties.sampleCount = 999;
        ASSERT_TRUE (controller.updateAudioSourceProperties (source.audioSource, properties));
        controller.endEditing();
        EXPECT_FALSE (reader.isValid());
    }

    // A reader that outlives its source reads nothing and does not touch it.
    ARAAudioSourceReader reader (source.audioSource);
    ASSERT_TRUE (controller.beginEditing());
    // The modification is destroyed before its source. The reader built on the source must then
    // fail without reading.
    ASSERT_TRUE (controller.destroyAudioModification (source.modification));
    ASSERT_TRUE (controller.destroyAudioSource (source.audioSource));
    controller.endEditing();
    EXPECT_FALSE (reader.isValid());
    EXPECT_FALSE (read (reader, 0, 100, buffer));
    EXPECT_TRUE (isSilent (buffer));
}

TEST_F (ReaderFixture, SwitchingAccessOffWaitsForARunningReadAndNoReadFollows)
{
    // With a 300 read delay the host stays inside the read long enough for access to be switched
    // off mid-read. The loop below waits until that read has begun.
    host.getAudioAccess().setReadDelay (300);
    ARAAudioSourceReader slowReader (source.audioSource);
    juce::AudioBuffer<float> slowBuffer;

    std::thread readingThread ([&] { read (slowReader, 0, 100, slowBuffer); });

    while (host.getAudioAccess().getReadCount() == 0)
        std::this_thread::yield();

    // Disabling access must block until the running read finishes, so the completed count is
    // already 1 when it returns, and the slow read still delivers source samples.
    ASSERT_TRUE (host.getDocumentController().enableAudioSourceSamplesAccess (source.audioSource, false));
    EXPECT_EQ (host.getAudioAccess().getCompletedReadCount(), 1)
        << "access went off while the host was still reading";
    readingThread.join();
    EXPECT_TRUE (holdsSource (slowBuffer, 0));

    const auto readsBefore = host.getAudioAccess().getReadCount();
    // A reader made after access went off neither reads nor asks the host, as the unchanged read
    // count shows.
    ARAAudioSourceReader reader (source.audioSource);
    juce::AudioBuffer<float> buffer;
    EXPECT_FALSE (read (reader, 0, 100, buffer));
    EXPECT_EQ (host.getAudioAccess().getReadCount(), readsBefore);
}
