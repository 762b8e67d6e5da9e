#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

/** A WAV file's format as its header states it, and how the file is laid out. */
struct WavSpec
{
    int formatTag = 1; // 1 integer PCM, 3 float, 0xfffe extensible
    int channels = 1;
    juce::int64 sampleRate = 44100;
    int bits = 16;
    int blockAlign = -1;                    // -1: channels x bits / 8
    int subFormat = 1;                      // of an extensible format: 1 PCM, 3 float
    bool rf64 = false;                      // RF64 with a ds64 chunk
    std::optional<juce::int64> claimedData; // the data length the header claims; none: the bytes written
    juce::int64 byteRate = -1;              // -1: sample rate x block align
    juce::uint32 channelMask = 0;           // of an extensible format; 0: front left and right, or centre
    bool dataBeforeFormat = false; // the data chunk (and the chunks after it) before the format chunk
};

/** A format chunk as the spec states it. */
juce::MemoryBlock formatChunk (const WavSpec& spec);

/** A chunk with the given ID, length field and contents ('x' bytes). */
juce::MemoryBlock chunk (const char* id, juce::uint32 length, int contentBytes);

/** The file's bytes: header, (ds64,) format chunk, the extra chunks as given, then the data chunk;
    or with dataBeforeFormat, the data chunk, the extra chunks, then the format chunk. The RIFF size
    covers these; chunks appended afterwards lie beyond it. */
juce::MemoryBlock wavBytes (const WavSpec& spec, const juce::MemoryBlock& data,
                            const juce::MemoryBlock& extraChunks = {});

/** Frames of a ramp in the format under test: frame i of channel c is rampSample (i, frames, c). */
juce::MemoryBlock rampData (const WavSpec& spec, int frames);

/** The ramp's value: from -0.5 towards 0.5 over the frames, channel c scaled by 1 / (c + 1). */
float rampSample (int frame, int frames, int channel);

/** Sample frames in a WAV file as JUCE's own reader sees them, or -1 when it is none or missing. */
juce::int64 framesIn (const juce::File& file);
