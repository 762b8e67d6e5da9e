#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    Opens a WAV file as the console host reads its input: a RIFF or RF64 file of integer PCM with
    8, 16, 24 or 32 bits or of 32-bit float (plain or WAVE_FORMAT_EXTENSIBLE), 1 to 64 channels, at
    a sample rate from 8000 to 768000 Hz.

    The file's chunks are walked once and checked: exactly one format chunk and one data chunk, in
    either order, with any other chunks (also empty ones) before, between or after them; every
    chunk but the data inside the file; a format whose bits, frame size (block align) and byte rate
    agree; in an RF64 file, one ds64 chunk before the data giving a data size that is not negative.
    The returned reader is the host's own and decodes exactly the layout so checked: its length
    is the number of whole sample frames the file really holds, whatever the header claims, so a
    damaged or cut file is read only as far as it goes. It fills float samples (integer PCM scaled
    by 1 / 2^(bits - 1)); a read that the file no longer satisfies fails.

    Returns null and fills error (naming the file and the reason) for a file that cannot be opened
    or is not such a WAV file.
*/
std::unique_ptr<juce::AudioFormatReader> openWavInput (const juce::File& file, juce::String& error);
