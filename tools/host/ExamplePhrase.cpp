/*
 * Synthesizes a 7 s mono guitar-like phrase by summing Karplus-Strong plucks for a fixed note list
 * onto a cleared buffer. One generator with a fixed seed is shared by all notes, so each note gets
 * its own noise, yet every call yields the same samples at a given sample rate.
 */
#include "tools/host/ExamplePhrase.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
struct Note
{
    double startSeconds;
    double midiNote;
    float velocity;
};

/** Adds one plucked string (Karplus-Strong with a gentle low-pass in the loop). */
void pluck (juce::AudioBuffer<float>& out, double sampleRate, const Note& note, std::minstd_rand& random)
{
    // MIDI note to hertz, with note 69 at 440 Hz; note 40 gives about 82.41 Hz.
    const auto frequency = 440.0 * std::pow (2.0, (note.midiNote - 69.0) / 12.0);
    // Loop length in samples, at least 2; at 44.1 kHz, note 40 gives 535.
    const auto period = std::max (2, (int) std::lround (sampleRate / frequency));
    std::vector<float> loop ((size_t) period);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (auto& s : loop)
        s = noise (random) * note.velocity;

    const auto start = (int) std::lround (note.startSeconds * sampleRate);
    // Each note rings for at most 2.5 s and is cut at the end of the buffer. The latest start,
    // 5.01 s, lies well inside 7 s.
    const auto length = std::min (out.getNumSamples() - start, (int) (sampleRate * 2.5));
    auto* data = out.getWritePointer (0);
    float previous = 0.0f;

    for (int i = 0; i < length; ++i)
    {
        auto& s = loop[(size_t) (i % period)];
        const auto current = s;
        // Averaging each sample with the one before it low-passes the string, and the 0.996 factor
        // adds a slight decay each time round the loop.
        s = 0.996f * 0.5f * (current + previous);
        previous = current;
        // The 0.3 gain leaves headroom for chords, where up to five notes overlap.
        data[start + i] += current * 0.3f;
    }
}
} // namespace

juce::AudioBuffer<float> makeExamplePhrase (double sampleRate)
{
    // E minor riff: a few single notes, two chords and a ringing end.
    const std::vector<Note> notes{
        { 0.00, 40, 1.0f }, { 0.25, 47, 0.8f }, { 0.50, 52, 0.8f }, { 0.75, 55, 0.7f }, { 1.00, 54, 0.8f },
        { 1.25, 52, 0.7f }, { 1.50, 47, 0.8f }, { 1.75, 50, 0.7f }, { 2.00, 40, 1.0f }, { 2.00, 47, 0.9f },
        { 2.00, 52, 0.9f }, { 2.00, 55, 0.8f }, { 2.01, 59, 0.8f }, { 2.75, 43, 1.0f }, { 2.75, 50, 0.9f },
        { 2.76, 55, 0.9f }, { 2.76, 59, 0.8f }, { 3.50, 45, 1.0f }, { 3.75, 52, 0.8f }, { 4.00, 57, 0.8f },
        { 4.25, 60, 0.7f }, { 4.50, 59, 0.8f }, { 4.75, 55, 0.7f }, { 5.00, 40, 1.0f }, { 5.00, 52, 0.9f },
        { 5.01, 64, 0.8f },
    };

    // 7 s is enough for the last notes at 5.01 s to ring their full 2.5 s.
    juce::AudioBuffer<float> phrase (1, (int) std::lround (7.0 * sampleRate));
    phrase.clear();
    std::minstd_rand random (20260902);

    for (const auto& note : notes)
        pluck (phrase, sampleRate, note, random);

    return phrase;
}
