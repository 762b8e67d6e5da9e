#include "tools/host/WavInput.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int pcmTag = 1, floatTag = 3, extensibleTag = 0xfffe;
constexpr int maxChannels = 64;
constexpr juce::int64 lowestSampleRate = 8000, highestSampleRate = 768000;
const char* const readableFormats = "the host reads integer PCM of 8, 16, 24 or 32 bits and 32-bit float";

/** The end of the GUID of every standard sub-format of WAVE_FORMAT_EXTENSIBLE; its first four
    bytes hold the format tag (1 PCM, 3 float). */
constexpr unsigned char subFormatGuidTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

/** What the chunk walk found: the format as the file states it and where its samples lie. */
struct WavLayout
{
    bool hasFormat = false;
    bool extensible = false;
    int formatTag = 0; // of an extensible format its sub-format's tag; 0 for an unknown sub-format
    int channels = 0;
    juce::int64 sampleRate = 0, byteRate = 0;
    int blockAlign = 0, bits = 0;

    juce::int64 dataStart = -1;
    juce::int64 dataBytes = 0; // the bytes of the data chunk that the file holds
};

bool isChunk (const char* id, const char* name)
{
    return std::memcmp (id, name, 4) == 0;
}

/** Reads a format chunk of the given length, which lies inside the file. */
juce::String readFormat (juce::InputStream& in, juce::int64 length, WavLayout& layout)
{
    if (length < 16)
        return "its format chunk is too short";

    layout.hasFormat = true;
    layout.formatTag = (juce::uint16) in.readShort();
    layout.channels = (juce::uint16) in.readShort();
    layout.sampleRate = (juce::uint32) in.readInt();
    layout.byteRate = (juce::uint32) in.readInt();
    layout.blockAlign = (juce::uint16) in.readShort();
    layout.bits = (juce::uint16) in.readShort();

    if (layout.formatTag == extensibleTag)
    {
        if (length < 40)
            return "its extensible format chunk is too short";

        in.skipNextBytes (8); // extension size, valid bits, channel mask
        unsigned char guid[16] = {};
        in.read (guid, 16);
        layout.extensible = true;
        layout.formatTag = std::memcmp (guid + 4, subFormatGuidTail, sizeof (subFormatGuidTail)) == 0
                               ? (int) juce::ByteOrder::littleEndianInt (guid)
                               : 0;
    }

    return {};
}

/**
    Walks the file's chunks, in whatever order they come: every chunk but the sample data must lie
    inside the file; the data may be cut short, and is then taken as far as it goes. Exactly one
    format chunk and one data chunk; in an RF64 file the data's size comes from the one ds64 chunk
    before it when its own size field says so. Returns an empty string or what is wrong.
*/
juce::String readLayout (juce::InputStream& in, WavLayout& layout)
{
    const auto fileSize = in.getTotalLength();
    char riff[4] = {}, wave[4] = {};

    if (fileSize < 12)
        return "not a WAV file";

    in.read (riff, 4);
    in.readInt(); // the RIFF size, which no chunk walk here depends on
    in.read (wave, 4);

    const auto rf64 = isChunk (riff, "RF64");

    if ((!rf64 && !isChunk (riff, "RIFF")) || !isChunk (wave, "WAVE"))
        return "not a WAV file";

    auto hasDs64 = false;
    juce::int64 ds64DataBytes = 0;
    juce::int64 position = 12;

    while (position + 8 <= fileSize)
    {
        in.setPosition (position);
        char id[4] = {};
        in.read (id, 4);
        const auto length = (juce::int64) (juce::uint32) in.readInt();
        const auto start = position + 8;
        auto size = length;

        if (isChunk (id, "data"))
        {
            if (layout.dataStart >= 0)
                return "more than one data chunk";

            if (rf64 && length == 0xffffffff)
            {
                if (!hasDs64)
                    return "no ds64 chunk before its data chunk to give the data's size";

                size = ds64DataBytes;
            }

            layout.dataStart = start;
            layout.dataBytes = std::min (size, fileSize - start);
        }
        else
        {
            const auto name = juce::String::fromUTF8 (id, 4).retainCharacters (
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");

            if (length > fileSize - start)
                return "its \"" + name + "\" chunk runs past the end of the file";

            if (isChunk (id, "fmt "))
            {
                if (layout.hasFormat)
                    return "more than one format chunk";

                const auto problem = readFormat (in, length, layout);

                if (problem.isNotEmpty())
                    return problem;
            }
            else if (rf64 && isChunk (id, "ds64"))
            {
                if (hasDs64)
                    return "more than one ds64 chunk";

                if (length < 28)
                    return "its ds64 chunk is too short";

                in.readInt64(); // the RIFF size
                ds64DataBytes = in.readInt64();
                hasDs64 = true;

                if (ds64DataBytes < 0)
                    return "its ds64 chunk gives a negative data size (" + juce::String (ds64DataBytes) +
                           " bytes)";
            }
        }

        // A chunk of an odd size is followed by a padding byte; data claiming more than the file
        // holds ends the walk.
        position = size >= fileSize - start ? fileSize : start + size + (size & 1);
    }

    if (layout.dataStart < 0)
        return "no data chunk";

    return layout.hasFormat ? juce::String() : "no format chunk";
}

/** Whether the host decodes the format the walk found; an empty string or why not. */
juce::String checkFormat (const WavLayout& layout)
{
    const auto unreadable = [] (const juce::String& what)
    { return "a sample format it does not read: " + what + " (" + readableFormats + ")"; };

    const auto isFloat = layout.formatTag == floatTag;
    const auto bits = juce::String (layout.bits);

    if (layout.formatTag != pcmTag && !isFloat)
        return unreadable (layout.extensible ? juce::String ("an extensible format of an unknown sub-format")
                                             : "format tag " + juce::String (layout.formatTag));

    if (isFloat && layout.bits != 32)
        return unreadable (bits + "-bit floating-point samples");

    if (!isFloat && layout.bits != 8 && layout.bits != 16 && layout.bits != 24 && layout.bits != 32)
        return unreadable (bits + "-bit integer samples");

    if (layout.channels < 1 || layout.channels > maxChannels)
        return juce::String (layout.channels) + " channels (the host reads 1 to " +
               juce::String (maxChannels) + ")";

    if (layout.sampleRate < lowestSampleRate || layout.sampleRate > highestSampleRate)
        return "a sample rate of " + juce::String (layout.sampleRate) + " Hz (the host reads " +
               juce::String (lowestSampleRate) + " to " + juce::String (highestSampleRate) + " Hz)";

    const auto frameBytes = layout.channels * layout.bits / 8;

    if (layout.blockAlign != frameBytes)
        return "sample frames of " + juce::String (layout.blockAlign) + " bytes for " +
               juce::String (layout.channels) + " channel(s) of " + bits + " bits";

    if (layout.byteRate != layout.sampleRate * frameBytes)
        return "a byte rate of " + juce::String (layout.byteRate) + " for " +
               juce::String (layout.sampleRate) + " frames of " + juce::String (frameBytes) +
               " bytes per second";

    return {};
}

/**
    The console host's WAV reader: decodes the sample frames of a layout that the walk and the
    format check accepted, into floats. Frames beyond those the file holds read as silence.

    Thread: one at a time.
*/
class CheckedWavReader final : public juce::AudioFormatReader
{
public:
    CheckedWavReader (juce::InputStream* stream, const WavLayout& checked)
        : AudioFormatReader (stream, "WAV file")
        , layout (checked)
        , convert (converterFor (checked))
        , bytes ((size_t) (framesPerRead * checked.blockAlign))
    {
        sampleRate = (double) layout.sampleRate;
        bitsPerSample = (unsigned int) layout.bits;
        numChannels = (unsigned int) layout.channels;
        lengthInSamples = layout.dataBytes / layout.blockAlign;
        usesFloatingPointData = true; // readSamples fills floats, whatever the file holds
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples,
                                                   lengthInSamples - startSampleInFile);
        auto done = 0;

        while (done < available)
        {
            const auto frames = juce::jmin (framesPerRead, available - done);
            const auto byteCount = frames * layout.blockAlign;

            if (!input->setPosition (layout.dataStart + (startSampleInFile + done) * layout.blockAlign) ||
                input->read (bytes.data(), byteCount) != byteCount)
                break;

            decode (destChannels, numDestChannels, startOffsetInDestBuffer + done, frames);
            done += frames;
        }

        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill_n (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done,
                             numSamples - done, 0.0f);

        // A file that has shrunk since it was opened no longer holds what was checked.
        return done == available;
    }

private:
    using Converter = float (*) (const char*);

    static float fromUInt8 (const char* p) { return (float) ((int) (juce::uint8) *p - 128) / 128.0f; }
    static float fromInt16 (const char* p)
    {
        return (float) (juce::int16) juce::ByteOrder::littleEndianShort (p) / 32768.0f;
    }
    static float fromInt24 (const char* p)
    {
        return (float) juce::ByteOrder::littleEndian24Bit (p) / 8388608.0f;
    }
    static float fromInt32 (const char* p)
    {
        return (float) ((double) (juce::int32) juce::ByteOrder::littleEndianInt (p) / 2147483648.0);
    }
    static float fromFloat32 (const char* p)
    {
        const auto word = juce::ByteOrder::littleEndianInt (p);
        float value;
        std::memcpy (&value, &word, sizeof (value));
        return value;
    }

    static Converter converterFor (const WavLayout& checked)
    {
        if (checked.formatTag == floatTag)
            return fromFloat32;

        return checked.bits == 8    ? fromUInt8
               : checked.bits == 16 ? fromInt16
               : checked.bits == 24 ? fromInt24
                                    : fromInt32;
    }

    /** Converts `frames` frames from the byte buffer into the destination channels. */
    void decode (int* const* destChannels, int numDestChannels, int offset, int frames) const
    {
        const auto sampleBytes = layout.bits / 8;

        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;

            auto* out = reinterpret_cast<float*> (destChannels[c]) + offset;
            const auto* in = bytes.data() + c * sampleBytes;

            for (int i = 0; i < frames; ++i, in += layout.blockAlign)
                out[i] = convert (in);
        }
    }

    static constexpr int framesPerRead = 4096;

    const WavLayout layout;
    const Converter convert;
    std::vector<char> bytes; // one read's frames as the file holds them

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CheckedWavReader)
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> openWavInput (const juce::File& file, juce::String& error)
{
    auto stream = file.createInputStream();

    if (stream == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + ": the file cannot be opened";
        return {};
    }

    WavLayout layout;
    auto problem = readLayout (*stream, layout);

    if (problem.isEmpty())
        problem = checkFormat (layout);

    if (problem.isNotEmpty())
    {
        error = "cannot read " + file.getFullPathName() + ": " + problem;
        return {};
    }

    return std::make_unique<CheckedWavReader> (stream.release(), layout);
}
