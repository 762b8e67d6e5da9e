// The console host's WAV input: it reads only what a file holds and only the sample formats it
// can decode, through the reader, a render through a module and the corvane_host program.

#include "tools/host/WavInput.h"
#include "tests/host/HostTestSupport.h"
#include "tools/host/FileRenderer.h"

namespace
{
/** A WAV file's format as its header states it. */
struct WavSpec
{
    int formatTag = 1; // 1 integer PCM, 3 float, 0xfffe extensible
    int channels = 1;
    int sampleRate = 44100;
    int bits = 16;
    int blockAlign = -1;          // -1: channels x bits / 8
    int subFormat = 1;            // of an extensible format: 1 PCM, 3 float
    bool rf64 = false;            // RF64 with a ds64 chunk
    juce::int64 claimedData = -1; // the data length the header claims; -1: the bytes written
};

void writeTag (juce::MemoryOutputStream& out, const char* tag)
{
    out.write (tag, 4);
}

/** The file's bytes: header, the extra chunks as given, then the data chunk. */
juce::MemoryBlock wavBytes (const WavSpec& spec, const juce::MemoryBlock& data,
                            const juce::MemoryBlock& extraChunks = {})
{
    const auto claimed = spec.claimedData >= 0 ? spec.claimedData : (juce::int64) data.getSize();
    const auto blockAlign = spec.blockAlign >= 0 ? spec.blockAlign : spec.channels * spec.bits / 8;

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    writeTag (out, spec.rf64 ? "RF64" : "RIFF");
    out.writeInt (spec.rf64 ? -1 : (int) (4 + 8 + 40 + extraChunks.getSize() + 8 + data.getSize()));
    writeTag (out, "WAVE");

    if (spec.rf64)
    {
        writeTag (out, "ds64");
        out.writeInt (28);
        out.writeInt64 (4 + 36 + 48 + (juce::int64) extraChunks.getSize() + 8 + claimed);
        out.writeInt64 (claimed);
        out.writeInt64 (claimed / std::max (1, blockAlign));
        out.writeInt (0);
    }

    const auto extensible = spec.formatTag == 0xfffe;
    writeTag (out, "fmt ");
    out.writeInt (extensible ? 40 : 16);
    out.writeShort ((short) spec.formatTag);
    out.writeShort ((short) spec.channels);
    out.writeInt (spec.sampleRate);
    out.writeInt (spec.sampleRate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) spec.bits);

    if (extensible)
    {
        // cbSize, valid bits, channel mask, then the sub-format GUID.
        out.writeShort (22);
        out.writeShort ((short) spec.bits);
        out.writeInt (spec.channels == 2 ? 3 : 4);
        out.writeInt (spec.subFormat);
        const unsigned char guidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                           0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.write (guidTail, sizeof (guidTail));
    }

    out << extraChunks;
    writeTag (out, "data");
    out.writeInt (spec.rf64 ? -1 : (int) (juce::uint32) claimed);
    out << data;
    out.flush();
    return bytes;
}

/** Frames of a ramp from -0.5 towards 0.5, in the format under test; channel c is scaled by 1/(c+1). */
juce::MemoryBlock rampData (const WavSpec& spec, int frames)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    const auto isFloat = spec.formatTag == 3 || (spec.formatTag == 0xfffe && spec.subFormat == 3);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < spec.channels; ++c)
        {
            const auto value = (-0.5 + (double) i / frames) / (c + 1);

            if (isFloat)
                out.writeFloat ((float) value);
            else if (spec.bits == 8)
                out.writeByte ((char) (juce::uint8) (128 + std::lround (value * 127)));
            else if (spec.bits == 16)
                out.writeShort ((short) std::lround (value * 32767));
            else if (spec.bits == 24)
            {
                const auto v = (int) std::lround (value * 8388607);
                out.writeByte ((char) (v & 0xff));
                out.writeShort ((short) (v >> 8));
            }
            else
                out.writeInt ((int) std::lround (value * 2147483647.0));
        }

    out.flush();
    return bytes;
}

/** A chunk with the given ID, length field and contents. */
juce::MemoryBlock chunk (const char* id, juce::uint32 length, int contentBytes)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    writeTag (out, id);
    out.writeInt ((int) length);
    for (int i = 0; i < contentBytes; ++i)
        out.writeByte ('x');
    out.flush();
    return bytes;
}

/** Sample frames in a WAV file written by the renderer. */
juce::int64 framesIn (const juce::File& file)
{
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}
} // namespace

TEST (WavInput, ReadsTheFormatsItKnows)
{
    struct Case
    {
        const char* name;
        WavSpec spec;
    };

    const TemporaryFolder temp;

    for (const auto& c :
         { Case{ "8-bit PCM", { 1, 1, 44100, 8 } }, Case{ "16-bit PCM stereo", { 1, 2, 48000, 16 } },
           Case{ "24-bit PCM", { 1, 1, 44100, 24 } }, Case{ "32-bit PCM", { 1, 1, 96000, 32 } },
           Case{ "32-bit float", { 3, 2, 44100, 32 } },
           Case{ "extensible 24-bit PCM", { 0xfffe, 2, 44100, 24, -1, 1 } },
           Case{ "extensible 32-bit float", { 0xfffe, 1, 44100, 32, -1, 3 } },
           Case{ "RF64, 16-bit PCM", { 1, 2, 44100, 16, -1, 1, true } } })
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.write ("in.wav", wavBytes (c.spec, rampData (c.spec, 1000)));
        juce::String error;
        const auto reader = openWavInput (file, error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->lengthInSamples, 1000);
        EXPECT_EQ (reader->sampleRate, c.spec.sampleRate);
        EXPECT_EQ ((int) reader->numChannels, c.spec.channels);

        juce::AudioBuffer<float> audio (c.spec.channels, 1000);
        ASSERT_TRUE (reader->read (&audio, 0, 1000, 0, true, true));
        const auto tolerance = c.spec.bits == 8 ? 0.01f : 0.0001f;
        for (int ch = 0; ch < c.spec.channels; ++ch)
        {
            EXPECT_NEAR (audio.getSample (ch, 0), -0.5f / (float) (ch + 1), tolerance);
            EXPECT_NEAR (audio.getSample (ch, 999), (-0.5f + 0.999f) / (float) (ch + 1), tolerance);
        }
    }
}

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
             Case{ "as claimed", stereo16, 1000, 0, 1000 },
             Case{ "claiming 4 GB", claims (stereo16, 0xfffffff0u), 1000, 0, 1000 },
             Case{ "claiming 4 GB, cut inside a frame", claims (stereo16, 0xfffffff0u), 1000, 3, 1000 },
             Case{ "claiming two frames more", claims (stereo16, 1002 * 4), 1000, 0, 1000 },
             Case{ "followed by another chunk", stereo16, 1000, -1, 1000 },
             Case{ "RF64 claiming 1 TB", rf64 (claims (stereo16, (juce::int64) 1 << 40)), 1000, 0, 1000 },
             Case{ "no frame at all", claims (stereo16, 0xfffffff0u), 0, 2, 0 },
         })
    {
        SCOPED_TRACE (c.name);
        auto data = rampData (c.spec, c.framesWritten);
        auto spec = c.spec;

        if (c.extraBytes >= 0)
        {
            data.append ("\x11\x22\x33", (size_t) c.extraBytes);
        }
        else
        {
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
            EXPECT_NEAR (frame.getSample (0, 0),
                         -0.5f + (float) (c.expectedFrames - 1) / (float) c.framesWritten, 0.0001f);
        }
    }
}

TEST (WavInput, RefusesWhatItCannotRead)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason;
    };

    const auto file = [] (WavSpec spec, const juce::MemoryBlock& extra = {}) {
        return wavBytes (spec, rampData ({ 1, spec.channels, spec.sampleRate, 16 }, 100), extra);
    };

    juce::MemoryBlock twoDataChunks = file ({ 1, 1, 44100, 16 });
    twoDataChunks.append (chunk ("data", 8, 8).getData(), 16);

    const std::vector<Case> cases{
        { "24-bit float", file ({ 3, 1, 44100, 24 }), "24-bit floating-point samples" },
        { "16-bit float", file ({ 3, 2, 44100, 16 }), "16-bit floating-point samples" },
        { "64-bit float", file ({ 3, 1, 44100, 64 }), "a sample format it does not read" },
        { "12-bit PCM", file ({ 1, 1, 44100, 12 }), "12-bit integer samples" },
        { "A-law", file ({ 6, 1, 8000, 8 }), "a sample format it does not read" },
        { "extensible with an unknown sub-format", file ({ 0xfffe, 1, 44100, 16, -1, 2 }),
          "a sample format it does not read" },
        { "no channels", file ({ 1, 0, 44100, 16 }), "a sample format it does not read" },
        { "65 channels", file ({ 1, 65, 44100, 16 }), "65 channels" },
        { "65535 channels", wavBytes ({ 1, 65535, 44100, 16 }, rampData ({ 1, 1, 44100, 16 }, 100)),
          "65535 channels" },
        { "no sample rate", file ({ 1, 1, 0, 16 }), "a sample format it does not read" },
        { "frames padded to 4 bytes", file ({ 1, 1, 44100, 16, 4 }), "sample frames of 4 bytes" },
        { "a chunk running past the end", file ({ 1, 1, 44100, 16 }, chunk ("LIST", 0x7fffffff, 10)),
          "\"LIST\" chunk runs past the end" },
        { "two data chunks", twoDataChunks, "more than one data chunk" },
        { "no data chunk", juce::MemoryBlock (wavBytes ({}, {}).getData(), 36), "no data chunk" },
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
        const auto input = temp.write ("bad input.wav", c.bytes);
        juce::String error;
        EXPECT_TRUE (openWavInput (input, error) == nullptr);
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_TRUE (error.contains (input.getFullPathName())) << error;
    }

    juce::String error;
    EXPECT_TRUE (openWavInput (temp.folder.getChildFile ("missing.wav"), error) == nullptr);
    EXPECT_TRUE (error.contains ("cannot be opened")) << error;
}

TEST (ConsoleHost, RendersOnlyWhatTheFileHoldsAndRefusesWhatItCannotRead)
{
    const TemporaryFolder temp;

    // 350 KB of stereo 16-bit audio whose header claims 16 MB (the reader test above claims 4 GB;
    // here a regression would render the claim, so it is kept small).
    const WavSpec claiming16MB{ 1, 2, 44100, 16, -1, 1, false, 16 << 20 };
    const auto frames = 350 * 1024 / 4;
    const auto cut = temp.write ("cut.wav", wavBytes (claiming16MB, rampData (claiming16MB, frames)));
    const auto float24 =
        temp.write ("float24.wav", wavBytes ({ 3, 1, 44100, 24 }, rampData ({ 1, 1, 44100, 24 }, 100)));

    const auto& module = allModules()[1];
    const auto tail = 22050; // the renderer's default half second

    {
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

    const auto run = [&] (const juce::File& input, const juce::File& output) {
        return runConsoleHost (
            { "render", module.bundle, input.getFullPathName(), output.getFullPathName() });
    };

    const auto fromCut = run (cut, temp.folder.getChildFile ("cut-out.wav"));
    EXPECT_EQ (fromCut.exitCode, 0) << fromCut.output;
    EXPECT_EQ (framesIn (temp.folder.getChildFile ("cut-out.wav")), frames + tail);

    const auto fromFloat24 = run (float24, temp.folder.getChildFile ("float24-out.wav"));
    EXPECT_EQ (fromFloat24.exitCode, 1);
    EXPECT_TRUE (fromFloat24.output.contains ("24-bit floating-point samples")) << fromFloat24.output;
    EXPECT_FALSE (temp.folder.getChildFile ("float24-out.wav").exists());
}
