// The console host's WAV input: it reads only what a file holds and only the sample formats it
// can decode, through the reader, a render through a module and the corvane_host program.

#include "tools/host/WavInput.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/WavTestFiles.h"
#include "tools/host/FileRenderer.h"

#include <unistd.h>

// Each case writes a 10000-frame ramp in one layout and checks length, rate, channel count and
// every sample read back. WavSpec values run format tag, channels, rate, bits, then, where given,
// frame bytes, sub-format tag and RF64 flag.
TEST (WavInput, ReadsTheFormatsAndLayoutsItKnows)
{
    struct Case
    {
        const char* name;
        WavSpec spec;
        juce::MemoryBlock extraChunks = {};
    };

    // Copies the spec with the data chunk placed ahead of the format chunk, which the reader must
    // still find.
    auto dataFirst = [] (WavSpec spec)
    {
        spec.dataBeforeFormat = true;
        return spec;
    };

    constexpr int frames = 10000; // more than the reader decodes at once
    const TemporaryFolder temp;

    for (const auto& c :
         { Case{ "8-bit PCM", { 1, 1, 44100, 8 } }, Case{ "16-bit PCM stereo", { 1, 2, 48000, 16 } },
           Case{ "24-bit PCM", { 1, 1, 44100, 24 } }, Case{ "32-bit PCM", { 1, 1, 96000, 32 } },
           Case{ "32-bit float", { 3, 2, 44100, 32 } },
           Case{ "extensible 24-bit PCM", { 0xfffe, 2, 44100, 24, -1, 1 } },
           Case{ "extensible 32-bit float", { 0xfffe, 1, 44100, 32, -1, 3 } },
           Case{ "RF64, 16-bit PCM", { 1, 2, 44100, 16, -1, 1, true } },
           Case{ "5 channels of 24 bits at 8 kHz", { 1, 5, 8000, 24 } },
           Case{ "64 channels of 8 bits at 768 kHz", { 1, 64, 768000, 8 } },
           Case{ "the data before the format", dataFirst ({ 1, 2, 44100, 16 }), chunk ("LIST", 4, 4) },
           Case{ "empty chunks between format and data",
                 { 1, 2, 44100, 24 },
                 []
                 {
                     // An empty PAD chunk whole, then only the 8-byte header of an empty fact
                     // chunk, so two bodiless chunks sit before the data.
                     auto chunks = chunk ("PAD ", 0, 0);
                     chunks.append (chunk ("fact", 0, 0).getData(), 8);
                     return chunks;
                 }() },
           Case{ "chunks of odd sizes, padded",
                 { 1, 1, 44100, 16 },
                 []
                 {
                     // Each chunk declares an odd size and carries one pad byte; appending 10
                     // bytes takes the smpl header and its 2 body bytes. The reader must round
                     // each size up to even to land on the next chunk.
                     auto chunks = chunk ("junk", 3, 4);
                     chunks.append (chunk ("smpl", 1, 2).getData(), 10);
                     return chunks;
                 }() } })
    {
        SCOPED_TRACE (c.name);
        // Every case reuses one file name; TemporaryFolder::write replaces the previous bytes.
        const auto file = temp.write ("in.wav", wavBytes (c.spec, rampData (c.spec, frames), c.extraChunks));
        juce::String error;
        const auto reader = openWavInput (file, error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->sampleRate, (double) c.spec.sampleRate);
        EXPECT_EQ ((int) reader->numChannels, c.spec.channels);

        // All of it at once, then the end and what lies beyond it, which reads as silence.
        juce::AudioBuffer<float> audio (c.spec.channels, frames);
        audio.clear();
        ASSERT_TRUE (reader->read (&audio, 0, frames, 0, true, true));
        // Filled with 1.0 so a frame past the end that the read left untouched shows up instead of
        // passing as silence.
        juce::AudioBuffer<float> end (c.spec.channels, 20);
        for (int ch = 0; ch < c.spec.channels; ++ch)
            juce::FloatVectorOperations::fill (end.getWritePointer (ch), 1.0f, 20);
        // Starts 10 frames before the end: frames 9990 to 9999 are real, the last 10 lie beyond
        // the file.
        ASSERT_TRUE (reader->read (&end, 0, 20, frames - 10, true, true));

        // An 8-bit step is 1/128, about 0.0078, so 8-bit samples get 0.01; deeper formats land
        // much closer.
        const auto tolerance = c.spec.bits == 8 ? 0.01f : 0.0001f;
        for (int ch = 0; ch < c.spec.channels; ++ch)
        {
            const auto* read = audio.getReadPointer (ch);
            // The mutable counter gives each sample its frame index; a distance equal to frames
            // means no mismatch, any smaller one is the first wrong frame.
            const auto wrong =
                std::find_if (read, read + frames,
                              [&, i = 0] (float x) mutable
                              { return std::abs (x - rampSample (i++, frames, ch)) > tolerance; });
            EXPECT_EQ (wrong - read, frames) << "the first wrong frame of channel " << ch;

            for (int i = 0; i < 20; ++i)
                EXPECT_EQ (end.getSample (ch, i), i < 10 ? read[frames - 10 + i] : 0.0f)
                    << "channel " << ch << ", frame " << frames - 10 + i;
        }
    }
}

// Headers claiming more data than the file holds, or a trailing partial frame, must give the count
// of whole frames present; the last of them is read back to prove it.
TEST (WavInput, ReadsOnlyTheFramesTheFileHolds)
{
    struct Case
    {
        const char* name;
        WavSpec spec;
        int framesWritten;
        int extraBytes; // written after the frames: part of a frame; -1: a chunk of its own
        juce::int64 expectedFrames;
    };

    const WavSpec stereo16{ 1, 2, 44100, 16 };
    // Copies the spec with the data size its header will state, apart from the bytes actually
    // written.
    auto claims = [] (WavSpec spec, juce::int64 bytes)
    {
        spec.claimedData = bytes;
        return spec;
    };
    auto rf64 = [] (WavSpec spec)
    {
        spec.rf64 = true;
        return spec;
    };

    const TemporaryFolder temp;

    for (const auto& c : {
             // Stereo 16-bit frames are 4 bytes, so 1000 frames are 4000 bytes; 0xfffffff0 claims
             // far more, and 1002 * 4 claims exactly two frames beyond them.
             Case{ "as claimed", stereo16, 1000, 0, 1000 },
             Case{ "claiming 4 GB", claims (stereo16, 0xfffffff0u), 1000, 0, 1000 },
             Case{ "claiming 4 GB, cut inside a frame", claims (stereo16, 0xfffffff0u), 1000, 3, 1000 },
             Case{ "claiming two frames more", claims (stereo16, 1002 * 4), 1000, 0, 1000 },
             Case{ "followed by another chunk", stereo16, 1000, -1, 1000 },
             Case{ "RF64 claiming 1 TB", rf64 (claims (stereo16, (juce::int64) 1 << 40)), 1000, 0, 1000 },
             Case{ "extensible with channel mask 0x80000000, claiming 4 GB",
                   claims ({ 0xfffe, 2, 44100, 16, -1, 1, false, {}, -1, 0x80000000u }, 0xfffffff0u), 1000, 0,
                   1000 },
             Case{ "no frame at all", claims (stereo16, 0xfffffff0u), 0, 2, 0 },
         })
    {
        SCOPED_TRACE (c.name);
        auto data = rampData (c.spec, c.framesWritten);
        auto spec = c.spec;

        // Up to three bytes past the last frame, fewer than the 4 of one frame, must not count as
        // a frame; with no frames before them, as in the last case, the length is 0.
        if (c.extraBytes >= 0)
        {
            data.append ("\x11\x22\x33", (size_t) c.extraBytes);
        }
        else
        {
            // With a chunk after the data, the claim is the true data size, so the reader has to
            // stop there rather than read the LIST chunk as audio.
            spec.claimedData = (juce::int64) data.getSize();
            data.append (chunk ("LIST", 4, 4).getData(), 12);
        }

        const auto file = temp.write ("in.wav", wavBytes (spec, data));

        juce::String error;
        const auto reader = openWavInput (file, error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->lengthInSamples, c.expectedFrames);

        if (c.expectedFrames > 0)
        {
            // The last frame read is the last frame written.
            juce::AudioBuffer<float> frame (2, 1);
            ASSERT_TRUE (reader->read (&frame, 0, 1, c.expectedFrames - 1, true, true));
            // The ramp's channel 0 rises from -0.5 by 1/framesWritten per frame: the last of 1000
            // frames is -0.5 + 999/1000 = 0.499.
            EXPECT_NEAR (frame.getSample (0, 0),
                         -0.5f + (float) (c.expectedFrames - 1) / (float) c.framesWritten, 0.0001f);
        }
    }
}

// Each malformed or unsupported file must fail to open with an error naming both the reason and
// the file's full path.
TEST (WavInput, RefusesWhatItCannotRead)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason;
    };

    const auto file = [] (WavSpec spec, const juce::MemoryBlock& extra = {}) {
        // The data is always a 16-bit PCM ramp of 100 frames in the spec's channel count and rate,
        // so only the header differs between cases.
        return wavBytes (spec, rampData ({ 1, spec.channels, spec.sampleRate, 16 }, 100), extra);
    };

    // The data of 100 mono frames, for a header that may claim many more channels.
    const auto monoData = [] (WavSpec spec) { return wavBytes (spec, rampData ({ 1, 1, 44100, 16 }, 100)); };

    /** A RIFF file of the given chunks. */
    const auto riff = [] (std::initializer_list<juce::MemoryBlock> chunks)
    {
        juce::MemoryBlock body;
        for (const auto& c : chunks)
            body.append (c.getData(), c.getSize());
        juce::MemoryBlock bytes;
        juce::MemoryOutputStream out (bytes, false);
        out.write ("RIFF", 4);
        // The RIFF size counts the WAVE tag plus the body; writeInt writes it little-endian.
        out.writeInt ((int) body.getSize() + 4);
        out.write ("WAVE", 4);
        out << body;
        // Trims the block to the bytes written, since the stream may have grown it beyond them.
        out.flush();
        return bytes;
    };
    const auto appended = [] (juce::MemoryBlock bytes, const juce::MemoryBlock& more)
    {
        bytes.append (more.getData(), more.getSize());
        return bytes;
    };

    // An RF64 file whose data chunk leaves its size to a ds64 chunk it does not have.
    auto withoutDs64 = file ({ 1, 1, 44100, 16 });
    // Renaming the RIFF tag makes the file RF64, and the all-ones data size at offset 40 defers to
    // a ds64 chunk the file lacks.
    withoutDs64.copyFrom ("RF64", 0, 4);
    withoutDs64.copyFrom ("\xff\xff\xff\xff", 40, 4);
    const WavSpec rf64{ 1, 1, 44100, 16, -1, 1, true };

    // A PCM sub-format tag in a GUID of another family than the standard formats'.
    auto foreignGuid = file ({ 0xfffe, 1, 44100, 16, -1, 1 });
    // XOR with 0x55 alters one byte of the sub-format GUID while its PCM tag stays, giving a GUID
    // outside the standard family.
    static_cast<char*> (foreignGuid.getData())[59] ^= 0x55;

    // Bit counts, channel counts and rates are weighed against the frame size and byte rate the
    // header also states; monoData headers claim many channels over only 100 mono frames, so
    // refusal must come from the header. A format chunk appended beyond the stated RIFF size still
    // counts as a second one, and the first 36 bytes of an empty-spec file stop short of its data
    // chunk.
    const std::vector<Case> cases{
        { "24-bit float", file ({ 3, 1, 44100, 24 }), "24-bit floating-point samples" },
        { "16-bit float", file ({ 3, 2, 44100, 16 }), "16-bit floating-point samples" },
        { "64-bit float", file ({ 3, 1, 44100, 64 }),
          "a sample format it does not read: 64-bit floating-point" },
        { "12-bit PCM", file ({ 1, 1, 44100, 12 }), "12-bit integer samples" },
        { "A-law", file ({ 6, 1, 8000, 8 }), "a sample format it does not read: format tag 6" },
        { "extensible with an unknown sub-format", file ({ 0xfffe, 1, 44100, 16, -1, 2 }),
          "a sample format it does not read: an extensible format of an unknown sub-format" },
        { "extensible with a sub-format of another family", foreignGuid,
          "a sample format it does not read: an extensible format of an unknown sub-format" },
        // Bits that disagree with 16-bit frames and byte rate.
        { "65 bits", file ({ 1, 1, 44100, 65, 2 }), "65-bit integer samples" },
        { "100 bits", file ({ 1, 1, 44100, 100, 2 }), "100-bit integer samples" },
        { "0x8010 bits", file ({ 1, 1, 44100, 0x8010, 2 }), "32784-bit integer samples" },
        { "0xffff bits", file ({ 1, 1, 44100, 0xffff, 2 }), "65535-bit integer samples" },
        { "no channels", file ({ 1, 0, 44100, 16 }), "0 channels (the host reads 1 to 64)" },
        { "65 channels", file ({ 1, 65, 44100, 16 }), "65 channels" },
        { "2881 channels of 16 bits", monoData ({ 1, 2881, 44100, 16 }), "2881 channels" },
        { "65535 channels", monoData ({ 1, 65535, 44100, 16 }), "65535 channels" },
        { "no sample rate", file ({ 1, 1, 0, 16 }), "a sample rate of 0 Hz" },
        { "1000 Hz", file ({ 1, 1, 1000, 16 }),
          "a sample rate of 1000 Hz (the host reads 8000 to 768000 Hz)" },
        { "7999 Hz", file ({ 1, 1, 7999, 16 }), "a sample rate of 7999 Hz" },
        { "768001 Hz", file ({ 1, 1, 768001, 16 }), "a sample rate of 768001 Hz" },
        { "2147483647 Hz", file ({ 1, 1, 2147483647, 16 }), "a sample rate of 2147483647 Hz" },
        { "frames padded to 4 bytes", file ({ 1, 1, 44100, 16, 4 }), "sample frames of 4 bytes" },
        { "a byte rate of 24-bit frames", file ({ 1, 1, 44100, 16, -1, 1, false, {}, 132300 }),
          "a byte rate of 132300 for 44100 frames of 2 bytes per second" },
        { "a chunk running past the end", file ({ 1, 1, 44100, 16 }, chunk ("LIST", 0x7fffffff, 10)),
          "\"LIST\" chunk runs past the end" },
        { "two data chunks", appended (file ({ 1, 1, 44100, 16 }), chunk ("data", 8, 8)),
          "more than one data chunk" },
        { "two format chunks, the second beyond the RIFF size",
          appended (monoData ({ 1, 65535, 44100, 16 }), formatChunk ({ 1, 1, 44100, 16 })),
          "more than one format chunk" },
        { "a format chunk too short", riff ({ chunk ("fmt ", 14, 14), chunk ("data", 4, 4) }),
          "its format chunk is too short" },
        { "no data chunk", juce::MemoryBlock (wavBytes ({}, {}).getData(), 36), "no data chunk" },
        { "no format chunk", riff ({ chunk ("data", 4, 4) }), "no format chunk" },
        { "RF64 with a negative data size", wavBytes ({ 1, 1, 44100, 16, -1, 1, true, -400 }, {}),
          "its ds64 chunk gives a negative data size (-400 bytes)" },
        { "RF64 without a ds64 chunk", withoutDs64, "no ds64 chunk before its data chunk" },
        { "RF64 with two ds64 chunks", file (rf64, chunk ("ds64", 28, 28)), "more than one ds64 chunk" },
        { "not RIFF",
          juce::MemoryBlock ("FORM\0\0\0\x10"
                             "AIFFCOMM",
                             16),
          "not a WAV file" },
        { "ten bytes", juce::MemoryBlock ("RIFF\x02\0\0\0WA", 10), "not a WAV file" },
        { "empty", {}, "not a WAV file" },
    };

    const TemporaryFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The same file name each time; write replaces the previous case's bytes.
        const auto input = temp.write ("bad input.wav", c.bytes);
        juce::String error;
        EXPECT_TRUE (openWavInput (input, error) == nullptr);
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_TRUE (error.contains (input.getFullPathName())) << error;
    }

    juce::String error;
    // A file that does not exist gets its own message.
    EXPECT_TRUE (openWavInput (temp.folder.getChildFile ("missing.wav"), error) == nullptr);
    EXPECT_TRUE (error.contains ("cannot be opened")) << error;
}

// The reader keeps the length found at open; a later read of frames cut from the file must fail
// rather than fill with silence.
TEST (WavInput, AReadOfFramesTheFileNoLongerHoldsFails)
{
    const TemporaryFolder temp;
    const WavSpec spec{ 1, 2, 44100, 16 };
    const auto file = temp.write ("in.wav", wavBytes (spec, rampData (spec, 1000)));
    juce::String error;
    const auto reader = openWavInput (file, error);
    ASSERT_NE (reader, nullptr) << error;

    // Cut to 500 frames behind the reader's back: the frames it found are no longer all there.
    ASSERT_TRUE (file.getSize() > 2000);
    // 2000 bytes are 500 stereo 16-bit frames of 4 bytes, leaving 500 of the 1000.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), file.getSize() - 2000), 0);
    juce::AudioBuffer<float> audio (2, 1000);
    // The first 400 frames are still on disk, so this read succeeds; the full 1000 reaches past
    // the cut.
    EXPECT_TRUE (reader->read (&audio, 0, 400, 0, true, true));
    EXPECT_FALSE (reader->read (&audio, 0, 1000, 0, true, true));
}

// The same inputs go through renderFile in-process and through the console host program, and a
// refused input must leave no output file.
TEST (ConsoleHost, RendersOnlyWhatTheFileHoldsAndRefusesWhatItCannotRead)
{
    const TemporaryFolder temp;

    // 350 KB of stereo 16-bit audio whose header claims 16 MB (the reader test above claims 4 GB;
    // here a regression would render the claim, so it is kept small).
    const WavSpec claiming16MB{ 1, 2, 44100, 16, -1, 1, false, 16 << 20 };
    // 350 KB at 4 bytes a frame is 89600 frames, while 16 << 20 bytes would claim 4194304 frames.
    const auto frames = 350 * 1024 / 4;
    const auto cut = temp.write ("cut.wav", wavBytes (claiming16MB, rampData (claiming16MB, frames)));
    const auto float24 =
        temp.write ("float24.wav", wavBytes ({ 3, 1, 44100, 24 }, rampData ({ 1, 1, 44100, 24 }, 100)));

    // Only the second listed module is used for these runs.
    const auto& module = allModules()[1];
    const auto tail = 22050; // the renderer's default half second

    {
        // In-process first: the report gives the input frames, and the output is the input plus
        // the tail.
        const auto plugin = loadModule (module);
        ASSERT_NE (plugin, nullptr);
        RenderOptions options;
        options.input = cut;
        options.output = temp.folder.getChildFile ("out.wav");
        RenderReport report;
        juce::String error;
        ASSERT_TRUE (renderFile (*plugin, options, report, error)) << error;
        EXPECT_EQ (report.inputSamples, frames);
        EXPECT_EQ (report.outputSamples, frames + tail);
        EXPECT_EQ (framesIn (options.output), frames + tail);
    }

    // Runs the program without resource limits on the given input and output paths.
    const auto run = [&] (const juce::File& input, const juce::File& output) {
        return runConsoleHost (
            { "render", module.bundle, input.getFullPathName(), output.getFullPathName() });
    };

    const auto fromCut = run (cut, temp.folder.getChildFile ("cut-out.wav"));
    EXPECT_EQ (fromCut.exitCode, 0) << fromCut.output;
    EXPECT_EQ (framesIn (temp.folder.getChildFile ("cut-out.wav")), frames + tail);

    const auto fromFloat24 = run (float24, temp.folder.getChildFile ("float24-out.wav"));
    // Exit code 1 with the reader's reason in the combined output, and no output file left behind.
    EXPECT_EQ (fromFloat24.exitCode, 1);
    EXPECT_TRUE (fromFloat24.output.contains ("24-bit floating-point samples")) << fromFloat24.output;
    EXPECT_FALSE (temp.folder.getChildFile ("float24-out.wav").exists());
}
