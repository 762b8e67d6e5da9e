#pragma once

// Quality measurements of the grain stretcher, driven offline through its function table: the
// signals (noise bursts, sines, clicks, plucks, a voice-like tone), one renderer that runs a whole
// signal grain by grain, and the figures computed from its output. Shared by the quality tool
// (tools/bench/StretcherQuality.cpp) and the stretcher's regression tests.

#include "stretcher/BungeeBasic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace StretcherMeasures
{
constexpr double pi = 3.14159265358979323846;
constexpr int sampleRate = 44100;

using Signal = std::vector<std::vector<float>>; // channel, frame

inline double centsToRatio (double cents)
{
    return std::pow (2.0, cents / 1200.0);
}

inline double toDb (double ratio)
{
    return 10.0 * std::log10 (std::max (ratio, 1.0e-30));
}

/** A stretch job: input frames per output frame, and a pitch offset. */
struct Job
{
    double speed;
    double cents;
};

/** One output chunk: where it starts in the output and the input positions at its two ends. */
struct Span
{
    std::int64_t outputBegin;
    int frames;
    double inputBegin, inputEnd;
};

/** The whole output of one run, with the chunk positions that map input onto output. */
struct Rendered
{
    Signal output;
    std::vector<Span> spans;

    /** Input position of output frame `frame` (linear inside its chunk); NaN outside the output. */
    double inputPositionAt (std::int64_t frame) const
    {
        const auto it = std::upper_bound (spans.begin(), spans.end(), frame,
                                          [] (std::int64_t f, const Span& s) { return f < s.outputBegin; });
        if (it == spans.begin())
            return std::nan ("");
        const Span& s = *(it - 1);
        if (frame >= s.outputBegin + s.frames)
            return std::nan ("");
        return s.inputBegin +
               (s.inputEnd - s.inputBegin) * static_cast<double> (frame - s.outputBegin) / s.frames;
    }

    /** The first output frame whose input position reaches `position`; -1 if none does. */
    std::int64_t firstFrameReaching (double position) const
    {
        for (const Span& s : spans)
        {
            if (s.inputEnd < position)
                continue;
            for (int j = 0; j < s.frames; ++j)
                if (s.inputBegin + (s.inputEnd - s.inputBegin) * j / s.frames >= position)
                    return s.outputBegin + j;
        }
        return -1;
    }

    /** Output position (fractional) at which the chunk positions put input position `position`. */
    double outputPositionOf (double position) const
    {
        for (const Span& s : spans)
            if (s.inputEnd > position && s.inputBegin <= position)
                return static_cast<double> (s.outputBegin) +
                       s.frames * (position - s.inputBegin) / (s.inputEnd - s.inputBegin);
        return std::nan ("");
    }
};

/**
    Runs the whole signal through one stretcher instance: one grain per cycle, grains placed with
    the table's `next` from a reset grain half a maximal chunk before the signal's first frame to
    half a chunk after its last; frames outside the signal are declared muted. Every chunk whose begin grain is valid is kept.
*/
inline Rendered render (const Signal& input, Job job)
{
    const Bungee::Functions& table = *getFunctionsBungeeBasic();
    const int channels = static_cast<int> (input.size());
    const auto length = static_cast<std::int64_t> (input[0].size());
    std::unique_ptr<void, void (*) (void*)> instance (table.create ({ sampleRate, sampleRate }, channels, 0),
                                                      table.destroy);

    // The signal with a muted margin either side, so that no pointer leaves the buffer.
    const std::int64_t margin = table.maxInputFrameCount (instance.get());
    const std::int64_t stride = length + 2 * margin;
    std::vector<float> held (static_cast<size_t> (stride * channels), 0.0f);
    for (int c = 0; c < channels; ++c)
        std::copy (input[(size_t) c].begin(), input[(size_t) c].end(), held.begin() + c * stride + margin);

    Rendered result;
    result.output.resize ((size_t) channels);
    // The first grain sits well before the signal, so that its first frames come out complete.
    Bungee::Request request{ -static_cast<double> (margin / 2), job.speed, centsToRatio (job.cents), true,
                             0 };
    std::int64_t produced = 0;
    while (request.position < static_cast<double> (length) + margin / 2)
    {
        const Bungee::InputChunk chunk = table.specifyGrain (instance.get(), &request, 0.0);
        const int head = static_cast<int> (std::clamp<std::int64_t> (-chunk.begin, 0, margin));
        const int tail = static_cast<int> (std::clamp<std::int64_t> (chunk.end - length, 0, margin));
        table.analyseGrain (instance.get(), held.data() + margin + chunk.begin, stride, head, tail);
        Bungee::OutputChunk out{};
        table.synthesiseGrain (instance.get(), &out);
        if (out.request[0] != nullptr && !std::isnan (out.request[0]->position))
        {
            for (int c = 0; c < channels; ++c)
                result.output[(size_t) c].insert (result.output[(size_t) c].end(),
                                                  out.data + c * out.channelStride,
                                                  out.data + c * out.channelStride + out.frameCount);
            result.spans.push_back (
                { produced, out.frameCount, out.request[0]->position, out.request[1]->position });
            produced += out.frameCount;
        }
        table.next (instance.get(), &request);
    }
    return result;
}

// --- Signals ---------------------------------------------------------------------------------

/** Noise bursts and the input frames of their onsets. */
struct Bursts
{
    Signal signal;
    std::vector<std::int64_t> onsets;
};

/**
    White-noise bursts (peak 0.5) over silence: a 1-ms linear attack, then 120 ms of exponential
    decay (time constant 120 ms) and silence; onsets 350 to 650 ms apart. Stereo channels
    carry independent noise under the same envelope.
*/
inline Bursts noiseBursts (double seconds, int channels, std::uint32_t seed = 1)
{
    const auto length = static_cast<std::int64_t> (seconds * sampleRate);
    Bursts b;
    b.signal.assign ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> gap (0.35, 0.65);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const int attack = sampleRate / 1000;
    const int decay = static_cast<int> (0.120 * sampleRate);
    for (auto onset = static_cast<std::int64_t> (0.3 * sampleRate); onset + attack + decay < length;
         onset += static_cast<std::int64_t> (gap (random) * sampleRate))
    {
        b.onsets.push_back (onset);
        for (int i = 0; i < attack + decay; ++i)
        {
            const double envelope = i < attack ? static_cast<double> (i + 1) / attack
                                               : std::exp (-(i - attack) / (0.120 * sampleRate));
            for (int c = 0; c < channels; ++c)
                b.signal[(size_t) c][(size_t) (onset + i)] = static_cast<float> (envelope * noise (random));
        }
    }
    return b;
}

/**
    A steady tone under hiss: a 220-Hz sine (amplitude 0.1) throughout, and the noise bursts above,
    high-passed at 3 kHz (two second-order sections), on top; the tone's level through the onsets
    shows whether the tone's phases survive them.
*/
inline Bursts toneUnderBursts (double seconds, int channels)
{
    Bursts b = noiseBursts (seconds, channels, 3);
    const double w = 2.0 * pi * 3000.0 / sampleRate, alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
    const double a0 = 1.0 + alpha, cw = std::cos (w);
    const double b0 = (1.0 + cw) / 2.0 / a0, b1 = -(1.0 + cw) / a0, a1 = -2.0 * cw / a0,
                 a2 = (1.0 - alpha) / a0;
    for (auto& channel : b.signal)
    {
        for (int section = 0; section < 2; ++section)
        {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (auto& v : channel)
            {
                const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = v;
                y2 = y1;
                y1 = y;
                v = static_cast<float> (y);
            }
        }
        for (size_t t = 0; t < channel.size(); ++t)
            channel[t] +=
                static_cast<float> (0.1 * std::sin (2.0 * pi * 220.0 * static_cast<double> (t) / sampleRate));
    }
    return b;
}

inline Signal whiteNoise (double seconds, int channels, std::uint32_t seed = 2)
{
    const auto length = static_cast<size_t> (seconds * sampleRate);
    Signal x ((size_t) channels, std::vector<float> (length));
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (auto& channel : x)
        for (auto& v : channel)
            v = noise (random);
    return x;
}

/** Sine of amplitude 0.5 at `frequency`; further channels 3 dB quieter and a radian later. */
inline Signal sine (double seconds, int channels, double frequency)
{
    const auto length = static_cast<size_t> (seconds * sampleRate);
    Signal x ((size_t) channels, std::vector<float> (length));
    for (int c = 0; c < channels; ++c)
        for (size_t t = 0; t < length; ++t)
            x[(size_t) c][t] = static_cast<float> (
                (c == 0 ? 0.5 : 0.354) *
                std::sin (2.0 * pi * frequency * static_cast<double> (t) / sampleRate + 0.3 + c));
    return x;
}

/** Unit clicks every `spacing` frames over silence, the first at `first` (channel 1 at half level). */
inline Signal clicks (double seconds, int channels, std::int64_t first, std::int64_t spacing)
{
    const auto length = static_cast<std::int64_t> (seconds * sampleRate);
    Signal x ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    for (std::int64_t t = first; t < length; t += spacing)
        for (int c = 0; c < channels; ++c)
            x[(size_t) c][(size_t) t] = c == 0 ? 1.0f : 0.5f;
    return x;
}

/** Plucked notes (decaying harmonics) four times a second over a little noise, channels detuned. */
inline Signal plucks (double seconds, int channels)
{
    const auto length = static_cast<size_t> (seconds * sampleRate);
    Signal x ((size_t) channels, std::vector<float> (length));
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    const double notes[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6 };
    for (int c = 0; c < channels; ++c)
        for (size_t t = 0; t < length; ++t)
        {
            const size_t note = t / (sampleRate / 4);
            const double age = static_cast<double> (t % (sampleRate / 4)) / sampleRate;
            const double f = notes[note % 6] * (1.0 + 0.002 * c);
            double v = 0.0;
            for (int h = 1; h <= 10; ++h)
                v += std::sin (2.0 * pi * f * h * age) * std::exp (-age * (3.0 + h)) / h;
            x[(size_t) c][t] = static_cast<float> (0.3 * v) + noise (random);
        }
    return x;
}

/**
    A voice-like tone: a glottal pulse train (140 Hz, 5.5-Hz vibrato of 1 %) through three formants,
    in syllables of 250 ms, with a little breath noise; the right channel a fifth above.
*/
inline Signal voiceLike (double seconds, int channels)
{
    const auto length = static_cast<size_t> (seconds * sampleRate);
    Signal x ((size_t) channels, std::vector<float> (length));
    std::mt19937 random (9);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    const double formants[3][2] = { { 700.0, 1.0 }, { 1200.0, 0.5 }, { 2600.0, 0.25 } };
    for (int c = 0; c < channels; ++c)
    {
        double phase = 0.0;
        for (size_t t = 0; t < length; ++t)
        {
            const double time = static_cast<double> (t) / sampleRate;
            const double f0 = 140.0 * (c == 0 ? 1.0 : 1.5) * (1.0 + 0.01 * std::sin (2.0 * pi * 5.5 * time));
            phase += 2.0 * pi * f0 / sampleRate;
            double v = 0.0;
            for (int h = 1; f0 * h < 5000.0; ++h)
            {
                double gain = 0.0;
                for (const auto& formant : formants)
                {
                    const double d = (f0 * h - formant[0]) / 150.0;
                    gain += formant[1] * std::exp (-d * d);
                }
                v += (0.05 + gain) / h * std::sin (h * phase);
            }
            const double syllable = std::pow (std::sin (pi * std::fmod (time, 0.25) / 0.25), 2.0);
            x[(size_t) c][t] = static_cast<float> (syllable * (0.25 * v + 0.01 * noise (random)));
        }
    }
    return x;
}

// --- Figures ---------------------------------------------------------------------------------

inline double energy (const Signal& x, std::int64_t from, std::int64_t to)
{
    double sum = 0.0;
    for (const auto& channel : x)
        for (std::int64_t t = from; t < to; ++t)
            sum += static_cast<double> (channel[(size_t) t]) * channel[(size_t) t];
    return sum;
}

struct Transients
{
    double preEchoDb = 0.0;    // mean over onsets: energy of the 2048 output frames before / 2048 after
    double attackLossDb = 0.0; // mean over onsets: the input's attack share over the output's
    int onsets = 0;
};

/**
    Each onset is mapped into the output (the first output frame whose input position reaches it);
    pre-echo compares the 2048 output frames before it with the 2048 after, attack loss the share of
    the first 256 of those 2048 in the input and in the output.
*/
inline Transients measureTransients (const Bursts& input, const Rendered& r)
{
    constexpr int window = 2048, attack = 256;
    Transients t;
    const auto length = static_cast<std::int64_t> (r.output[0].size());
    for (const std::int64_t onset : input.onsets)
    {
        const std::int64_t o = r.firstFrameReaching (static_cast<double> (onset));
        if (o < window || o + window > length)
            continue;
        t.preEchoDb += toDb (energy (r.output, o - window, o) / energy (r.output, o, o + window));
        const double in =
            energy (input.signal, onset, onset + attack) / energy (input.signal, onset, onset + window);
        const double out = energy (r.output, o, o + attack) / energy (r.output, o, o + window);
        t.attackLossDb += toDb (in / out);
        ++t.onsets;
    }
    if (t.onsets > 0)
    {
        t.preEchoDb /= t.onsets;
        t.attackLossDb /= t.onsets;
    }
    return t;
}

/**
    Identity at speed 1 and pitch 1: every output frame against the input frame its chunk maps it to,
    signal over error in dB (all channels).
*/
inline double identitySnrDb (const Signal& input, const Rendered& r)
{
    double signal = 0.0, error = 0.0;
    const auto length = static_cast<std::int64_t> (input[0].size());
    for (const Span& s : r.spans)
        for (int j = 0; j < s.frames; ++j)
        {
            const auto t = static_cast<std::int64_t> (std::lround (s.inputBegin)) + j;
            for (size_t c = 0; c < input.size(); ++c)
            {
                const double x = t >= 0 && t < length ? input[c][(size_t) t] : 0.0;
                const double d = r.output[c][(size_t) (s.outputBegin + j)] - x;
                signal += x * x;
                error += d * d;
            }
        }
    return toDb (signal / std::max (error, 1.0e-300));
}

/**
    THD+N of a stretched sine: in Hann windows of 4096 frames every 2048, the least-squares sine at
    the expected frequency (the input's times the pitch) is taken out of each channel; the
    residual's energy over the sine's, all windows and channels together, over the output of input
    frames 8192 to length - 8192 (away from the sine's abrupt start and end).
*/
inline double sineThdNDb (const Rendered& r, double frequency, double pitch, std::int64_t inputLength)
{
    constexpr int window = 4096, step = 2048, skip = 8192;
    const auto from = static_cast<std::int64_t> (r.outputPositionOf (skip));
    const auto to = static_cast<std::int64_t> (r.outputPositionOf (static_cast<double> (inputLength - skip)));
    double residual = 0.0, fitted = 0.0;
    for (size_t c = 0; c < r.output.size(); ++c)
    {
        const std::vector<float>& y = r.output[c];
        const double omega = 2.0 * pi * frequency * pitch / sampleRate;
        for (std::int64_t start = from; start + window <= to; start += step)
        {
            // Weighted least squares of a cos + b sin: the 2x2 normal equations.
            double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
            for (int i = 0; i < window; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / window);
                const double co = std::cos (omega * i), si = std::sin (omega * i);
                const double v = y[(size_t) (start + i)];
                cc += w * co * co;
                ss += w * si * si;
                cs += w * co * si;
                yc += w * v * co;
                ys += w * v * si;
            }
            const double det = cc * ss - cs * cs;
            const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
            for (int i = 0; i < window; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / window);
                const double fit = a * std::cos (omega * i) + b * std::sin (omega * i);
                const double d = y[(size_t) (start + i)] - fit;
                residual += w * d * d;
                fitted += w * fit * fit;
            }
        }
    }
    return toDb (residual / fitted);
}

struct ClickFigures
{
    double meanWidth = 0.0; // rms width of the click's energy around its centroid, frames
    double maxWidth = 0.0;
    double maxTimingError = 0.0; // |centroid - mapped position|, frames
    int clicks = 0;
};

/**
    Each click is mapped into the output by the chunk positions; within +-300 output frames of that
    place, the energy centroid gives the timing and the energy's rms spread around it the width
    (channel 0).
*/
inline ClickFigures measureClicks (const Rendered& r, std::int64_t first, std::int64_t spacing,
                                   std::int64_t inputLength)
{
    constexpr int radius = 300;
    ClickFigures f;
    const std::vector<float>& y = r.output[0];
    for (std::int64_t t = first; t < inputLength; t += spacing)
    {
        const double expected = r.outputPositionOf (static_cast<double> (t));
        if (std::isnan (expected) || expected < radius + 1 || expected + radius + 1 >= (double) y.size())
            continue;
        const auto centre = static_cast<std::int64_t> (std::lround (expected));
        double sum = 0.0, moment = 0.0;
        for (std::int64_t i = centre - radius; i <= centre + radius; ++i)
        {
            const double e = static_cast<double> (y[(size_t) i]) * y[(size_t) i];
            sum += e;
            moment += e * static_cast<double> (i);
        }
        const double centroid = moment / sum;
        double spread = 0.0;
        for (std::int64_t i = centre - radius; i <= centre + radius; ++i)
        {
            const double d = static_cast<double> (i) - centroid;
            spread += static_cast<double> (y[(size_t) i]) * y[(size_t) i] * d * d;
        }
        const double width = std::sqrt (spread / sum);
        f.meanWidth += width;
        f.maxWidth = std::max (f.maxWidth, width);
        f.maxTimingError = std::max (f.maxTimingError, std::abs (centroid - expected));
        ++f.clicks;
    }
    if (f.clicks > 0)
        f.meanWidth /= f.clicks;
    return f;
}

/**
    Level ripple of a tone at `frequency` times the pitch in the output (channel 0): its amplitude in
    Hann windows of 2048 frames every 256, the largest over the smallest in dB, over the output of
    input frames 8192 to length - 8192.
*/
inline double toneRippleDb (const Rendered& r, double frequency, double pitch, std::int64_t inputLength)
{
    constexpr int window = 2048, step = 256, skip = 8192;
    const auto from = static_cast<std::int64_t> (r.outputPositionOf (skip));
    const auto to = static_cast<std::int64_t> (r.outputPositionOf (static_cast<double> (inputLength - skip)));
    const double omega = 2.0 * pi * frequency * pitch / sampleRate;
    double low = 1.0e300, high = 0.0;
    for (std::int64_t start = from; start + window <= to; start += step)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / window);
            const double v = w * r.output[0][(size_t) (start + i)];
            re += v * std::cos (omega * i);
            im += v * std::sin (omega * i);
        }
        const double level = std::hypot (re, im);
        low = std::min (low, level);
        high = std::max (high, level);
    }
    return 20.0 * std::log10 (high / low);
}

/** Output level over input level in dB (all channels, per frame), away from the signal's ends. */
inline double levelDb (const Signal& input, const Rendered& r)
{
    constexpr std::int64_t skip = 8192;
    const auto in = static_cast<std::int64_t> (input[0].size()) - skip;
    const auto from = static_cast<std::int64_t> (r.outputPositionOf (skip));
    const auto to = static_cast<std::int64_t> (r.outputPositionOf (static_cast<double> (in)));
    return toDb ((energy (r.output, from, to) / static_cast<double> (to - from)) /
                 (energy (input, skip, in) / static_cast<double> (in - skip)));
}
} // namespace StretcherMeasures
