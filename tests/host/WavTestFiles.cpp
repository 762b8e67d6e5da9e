/*
 * Builds WAV file images in memory for tests, including headers that deliberately misstate their
 * sizes, and reads back how many frames JUCE's reader finds. wavBytes wraps the output of
 * formatChunk, any extra chunks made with chunk, and the data in a RIFF or RF64 container.
 * rampData supplies the sample bytes, encoded as the spec's format dictates. framesIn is the
 * read-back side.
 */
#include "tests/host/WavTestFiles.h"

namespace
{
void writeTag (juce::MemoryOutputStream& out, const char* tag)
{
    out.write (tag, 4);
}

int blockAlignOf (const WavSpec& spec)
{
    // A negative blockAlign means derive it: 2 channels of 24 bits give 2 * 24 / 8 = 6.
    return spec.blockAlign >= 0 ? spec.blockAlign : spec.channels * spec.bits / 8;
}
} // namespace

juce::MemoryBlock formatChunk (const WavSpec& spec)
{
    const auto blockAlign = blockAlignOf (spec);
    const auto byteRate = spec.byteRate >= 0 ? spec.byteRate : spec.sampleRate * blockAlign;
    const auto extensible = spec.formatTag == 0xfffe;

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    writeTag (out, "fmt ");
    // 16 bytes of basic fields, plus 2 for cbSize and the 22 bytes it counts (2 + 4 + 4 + 12) when
    // extensible.
    out.writeInt (extensible ? 40 : 16);
    out.writeShort ((short) spec.formatTag);
    out.writeShort ((short) spec.channels);
    out.writeInt ((int) (juce::uint32) spec.sampleRate);
    out.writeInt ((int) (juce::uint32) byteRate);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) spec.bits);

    if (extensible)
    {
        // cbSize, valid bits, channel mask, then the sub-format GUID.
        out.writeShort (22);
        out.writeShort ((short) spec.bits);
        // A zero mask falls back to 3 for two channels and 4 otherwise.
        out.writeInt ((int) (spec.channelMask != 0 ? spec.channelMask : spec.channels == 2 ? 3u : 4u));
        out.writeInt (spec.subFormat);
        const unsigned char guidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                           0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.write (guidTail, sizeof (guidTail));
    }

    out.flush();
    return bytes;
}

juce::MemoryBlock chunk (const char* id, juce::uint32 length, int contentBytes)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    writeTag (out, id);
    out.writeInt ((int) length);
    // The contents are written independently of the length field, so a test can make the two
    // disagree.
    for (int i = 0; i < contentBytes; ++i)
        out.writeByte ('x');
    out.flush();
    return bytes;
}

juce::MemoryBlock wavBytes (const WavSpec& spec, const juce::MemoryBlock& data,
                            const juce::MemoryBlock& extraChunks)
{
    // Lets the header claim a data length other than the bytes actually written.
    const auto claimed = spec.claimedData.value_or ((juce::int64) data.getSize());
    const auto format = formatChunk (spec);

    juce::MemoryBlock dataChunk;
    {
        juce::MemoryOutputStream out (dataChunk, false);
        writeTag (out, "data");
        // RF64 puts -1 in the 32-bit size fields; the real sizes go in ds64.
        out.writeInt (spec.rf64 ? -1 : (int) (juce::uint32) claimed);
        out << data;
    }

    // 4 bytes for "WAVE" plus each chunk including its 8-byte header.
    const auto body = (juce::int64) (4 + format.getSize() + extraChunks.getSize() + dataChunk.getSize());

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    writeTag (out, spec.rf64 ? "RF64" : "RIFF");
    out.writeInt (spec.rf64 ? -1 : (int) body);
    writeTag (out, "WAVE");

    if (spec.rf64)
    {
        writeTag (out, "ds64");
        out.writeInt (28);
        // The RIFF size as if the data were as long as claimed: claimed 1000 with 100 bytes
        // written adds 900, and 36 covers the ds64 chunk itself.
        out.writeInt64 (body + 36 + claimed - (juce::int64) data.getSize());
        out.writeInt64 (claimed);
        // The max guards against a zero block align; 4000 claimed bytes at block align 4 give 1000
        // frames.
        out.writeInt64 (claimed / std::max (1, blockAlignOf (spec)));
        out.writeInt (0);
    }

    if (spec.dataBeforeFormat)
        out << dataChunk << extraChunks << format;
    else
        out << format << extraChunks << dataChunk;

    out.flush();
    return bytes;
}

float rampSample (int frame, int frames, int channel)
{
    return (float) ((-0.5 + (double) frame / frames) / (channel + 1));
}

juce::MemoryBlock rampData (const WavSpec& spec, int frames)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    const auto isFloat = spec.formatTag == 3 || (spec.formatTag == 0xfffe && spec.subFormat == 3);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < spec.channels; ++c)
        {
            const auto value = (double) rampSample (i, frames, c);

            if (isFloat)
                out.writeFloat ((float) value);
            else if (spec.bits == 8)
                out.writeByte ((char) (juce::uint8) (128 + std::lround (value * 127)));
            else if (spec.bits == 16)
                out.writeShort ((short) std::lround (value * 32767));
            else if (spec.bits == 24)
            {
                const auto v = (int) std::lround (value * 8388607);
                // 24-bit samples are written as the low byte followed by the upper 16 bits as a
                // short.
                out.writeByte ((char) (v & 0xff));
                out.writeShort ((short) (v >> 8));
            }
            else
                out.writeInt ((int) std::lround (value * 2147483647.0));
        }

    out.flush();
    return bytes;
}

juce::int64 framesIn (const juce::File& file)
{
    auto stream = file.createInputStream();
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader (
        stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    return reader != nullptr ? reader->lengthInSamples : -1;
}
