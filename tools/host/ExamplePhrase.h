#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    A short plucked-string phrase (a Karplus-Strong guitar line with a few chords and single
    notes), made on the spot so the project ships no audio: the input of the README's main job.
*/
juce::AudioBuffer<float> makeExamplePhrase (double sampleRate);
