#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    Opens a WAV file as the console host reads its input: a RIFF or RF64 file of integer PCM with
    8, 16, 24 or 32 bits or of 32-bit float, with 1 to 64 channels. The reader's length is the
    number of whole sample frames the file really holds, whatever its header claims, so a damaged
    or cut file is read only as far as it goes.

    Returns null and fills error (naming the file and the reason) for a file that cannot be opened,
    is not such a WAV file, or whose chunks run past its end.
*/
std::unique_ptr<juce::AudioFormatReader> openWavInput (const juce::File& file, juce::String& error);
