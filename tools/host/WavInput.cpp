#include "tools/host/WavInput.h"

#include <cmath>
#include <cstring>

namespace
{
/** Where the sample data lies, and the frame size the file states, from walking its chunks. */
struct WavLayout
{
    juce::int64 dataStart = -1;
    juce::int64 dataBytes = 0;
    int channels = 0; // as the format chunk states it, 0 to 65535
    int blockAlign = 0;
};

/**
    Walks the file's chunks before JUCE's reader parses them: every chunk but the sample data must
    lie inside the file (the reader would otherwise allocate and read what a damaged header claims),
    and there must be exactly one data chunk, which may be cut short. Returns an empty string or
    what is wrong.
*/
juce::String readLayout (juce::InputStream& in, WavLayout& layout)
{
    const auto fileSize = in.getTotalLength();
    char riff[4] = {}, wave[4] = {};
    in.read (riff, 4);
    in.readInt();
    in.read (wave, 4);

    const auto rf64 = std::memcmp (riff, "RF64", 4) == 0;

    if ((!rf64 && std::memcmp (riff, "RIFF", 4) != 0) || std::memcmp (wave, "WAVE", 4) != 0)
        return "not a WAV file";

    juce::int64 rf64DataBytes = -1;

    while (in.getPosition() + 8 <= fileSize)
    {
        char id[4] = {};
        in.read (id, 4);
        const auto length = (juce::int64) (juce::uint32) in.readInt();
        const auto start = in.getPosition();
        const auto name = juce::String::fromUTF8 (id, 4).retainCharacters (
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");

        if (std::memcmp (id, "data", 4) == 0)
        {
            if (layout.dataStart >= 0)
                return "more than one data chunk";

            layout.dataStart = start;
            layout.dataBytes = rf64 && rf64DataBytes > 0 ? rf64DataBytes : length;
        }
        else
        {
            if (start + length > fileSize)
                return "its \"" + name + "\" chunk runs past the end of the file";

            if (std::memcmp (id, "fmt ", 4) == 0)
            {
                if (length < 16)
                    return "its format chunk is too short";

                in.skipNextBytes (2); // format tag
                layout.channels = (juce::uint16) in.readShort();
                in.skipNextBytes (8); // sample rate, bytes per second
                layout.blockAlign = (juce::uint16) in.readShort();
            }
            else if (rf64 && std::memcmp (id, "ds64", 4) == 0 && length >= 28)
            {
                in.readInt64(); // the RIFF size
                rf64DataBytes = in.readInt64();
            }
        }

        in.setPosition (start + length + (length & 1));
    }

    return layout.dataStart < 0 ? "no data chunk" : "";
}

const char* const readableFormats = "the host reads integer PCM of 8, 16, 24 or 32 bits and 32-bit float";
} // namespace

std::unique_ptr<juce::AudioFormatReader> openWavInput (const juce::File& file, juce::String& error)
{
    const auto fail = [&error, &file] (const juce::String& reason)
    {
        error = "cannot read " + file.getFullPathName() + ": " + reason;
        return std::unique_ptr<juce::AudioFormatReader>();
    };

    auto stream = file.createInputStream();

    if (stream == nullptr)
        return fail ("the file cannot be opened");

    const auto fileSize = stream->getTotalLength();
    WavLayout layout;
    const auto problem = readLayout (*stream, layout);

    if (problem.isNotEmpty())
        return fail (problem);

    stream->setPosition (0);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return fail (juce::String ("a sample format it does not read (") + readableFormats + ")");

    const auto bits = (int) reader->bitsPerSample;
    // The reader holds the 16-bit count as a signed number; the header's own reading is unsigned.
    const auto channels = layout.channels;

    if (reader->usesFloatingPointData && bits != 32)
        return fail (juce::String (bits) + "-bit floating-point samples (" + readableFormats + ")");

    if (!reader->usesFloatingPointData && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail (juce::String (bits) + "-bit integer samples (" + readableFormats + ")");

    if (channels < 1 || channels > 64)
        return fail (juce::String (channels) + " channels (the host reads 1 to 64)");

    if (!(reader->sampleRate > 0.0 && std::isfinite (reader->sampleRate)))
        return fail ("no valid sample rate");

    const auto bytesPerFrame = channels * bits / 8;

    if (layout.blockAlign != bytesPerFrame)
        return fail ("sample frames of " + juce::String (layout.blockAlign) + " bytes for " +
                     juce::String (channels) + " channel(s) of " + juce::String (bits) + " bits");

    // Only the whole frames that are there, however long the data chunk claims to be.
    const auto presentBytes = juce::jlimit ((juce::int64) 0, layout.dataBytes, fileSize - layout.dataStart);
    reader->lengthInSamples = std::min (reader->lengthInSamples, presentBytes / bytesPerFrame);
    return reader;
}
