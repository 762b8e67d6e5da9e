// Records ResynthEngine's output for a fixed set of materials, and compares two such records, so that
// a change of the engine's arithmetic (vector code, another order of operations) can show how far its
// output moved:
//
//   corvane_resynth_dump write <folder>              one raw 32-bit float file per case
//   corvane_resynth_dump compare <before> <after>    largest differences per case
//   corvane_resynth_dump render <case>               renders one case and writes nothing (for
//                                                    instruction counts under callgrind)
//
// The cases are the materials of the engine's tests: a picked-string line and white noise, mono and
// stereo, plain, stretched by 1 % as the performer asks, transposed (+10 cents and more), stretched
// beyond a time factor of 2 (randomised distances), sines transposed up and down, and a signal
// between silent stretches (the pass-through).

#include "measures/EngineTestSignals.h"
#include "resynth/ResynthEngine.h"
#include "resynth/SimdPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int signalSamples = 4 * 44100;

using Channels = std::vector<std::vector<float>>;

std::vector<float> noise (unsigned seed, float amplitude)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> x (static_cast<std::size_t> (signalSamples));
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

std::vector<float> sines (std::initializer_list<double> frequencies)
{
    std::vector<float> x (static_cast<std::size_t> (signalSamples));
    for (std::size_t t = 0; t < x.size(); ++t)
    {
        double v = 0.0;
        for (const double f : frequencies)
            v += 0.25 * std::sin (6.283185307179586 * f * static_cast<double> (t) / sampleRate);
        x[t] = static_cast<float> (v);
    }
    return x;
}

std::vector<float> plucked (int channel)
{
    return EngineTestSignals::plucked (sampleRate, signalSamples, 250.0, channel);
}

// Half a second of silence, the line, then three seconds of silence: enters and leaves the
// pass-through.
std::vector<float> betweenSilences()
{
    std::vector<float> x (static_cast<std::size_t> (signalSamples) + 3 * 44100, 0.0f);
    const auto line = EngineTestSignals::plucked (sampleRate, 44100);
    std::copy (line.begin(), line.end(), x.begin() + 22050);
    return x;
}

struct Case
{
    const char* name;
    std::function<Channels()> material;
    float semitones;
    int inputPerCall;
    double outputPerCall;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> list{
        { "plucked-mono", [] { return Channels{ plucked (0) }; }, 0.0f, 256, 256.0 },
        { "plucked-mono-stretch1pc", [] { return Channels{ plucked (0) }; }, 0.0f, 256, 258.56 },
        { "plucked-mono-plus10cents", [] { return Channels{ plucked (0) }; }, 0.1f, 256, 258.56 },
        { "plucked-stereo-stretch1pc",
          [] {
              return Channels{ plucked (0), plucked (1) };
          },
          0.0f, 256, 258.56 },
        { "plucked-stereo-minus30cents",
          [] {
              return Channels{ plucked (0), plucked (1) };
          },
          -0.3f, 256, 253.44 },
        { "noise-mono-plus10cents", [] { return Channels{ noise (1, 0.5f) }; }, 0.1f, 256, 258.56 },
        { "noise-mono-stretch1pc", [] { return Channels{ noise (2, 0.5f) }; }, 0.0f, 256, 258.56 },
        { "noise-stereo-plus10cents",
          [] {
              return Channels{ noise (3, 0.5f), noise (4, 0.3f) };
          },
          0.1f, 256, 258.56 },
        { "sines-plus1semitone",
          [] {
              return Channels{ sines ({ 440.0, 1250.0 }) };
          },
          1.0f, 256, 256.0 },
        { "sines-minus5semitones",
          [] {
              return Channels{ sines ({ 110.0, 3000.0 }) };
          },
          -5.0f, 256, 256.0 },
        { "sines-plus1octave", [] { return Channels{ sines ({ 220.0 }) }; }, 12.0f, 256, 258.56 },
        { "plucked-randomised", [] { return Channels{ plucked (0) }; }, 0.0f, 100, 256.0 },
        { "plucked-randomised-plus1semitone", [] { return Channels{ plucked (0) }; }, 1.0f, 100, 256.0 },
        { "silence-pass-through", [] { return Channels{ betweenSilences() }; }, 0.0f, 256, 258.56 },
    };
    return list;
}

// Calls of inputPerCall samples with outputPerCall samples on average, the fraction carried.
std::vector<float> render (const Case& c)
{
    const Channels input = c.material();
    const int channels = static_cast<int> (input.size());
    ResynthEngine engine (260902);
    engine.configure (channels, static_cast<int> (sampleRate * 0.12), static_cast<int> (sampleRate * 0.03));
    engine.setTransposeSemitones (c.semitones);

    std::vector<float> interleaved;
    Channels buffer (static_cast<std::size_t> (channels), std::vector<float> (2048));
    std::vector<const float*> in (static_cast<std::size_t> (channels));
    std::vector<float*> out (static_cast<std::size_t> (channels));
    double carry = 0.0;
    for (std::size_t p = 0; p + static_cast<std::size_t> (c.inputPerCall) <= input[0].size();
         p += static_cast<std::size_t> (c.inputPerCall))
    {
        const double wanted = c.outputPerCall + carry;
        const auto outputs = static_cast<int> (std::lround (wanted));
        carry = wanted - outputs;
        for (int ch = 0; ch < channels; ++ch)
        {
            in[static_cast<std::size_t> (ch)] = input[static_cast<std::size_t> (ch)].data() + p;
            out[static_cast<std::size_t> (ch)] = buffer[static_cast<std::size_t> (ch)].data();
        }
        engine.process (in.data(), c.inputPerCall, out.data(), outputs);
        for (int i = 0; i < outputs; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved.push_back (buffer[static_cast<std::size_t> (ch)][static_cast<std::size_t> (i)]);
    }
    return interleaved;
}

std::string fileOf (const std::string& folder, const Case& c)
{
    return folder + "/" + c.name + ".f32";
}

std::vector<float> readFloats (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::vector<float> x (bytes.size() / sizeof (float));
    std::memcpy (x.data(), bytes.data(), x.size() * sizeof (float));
    return x;
}

int write (const std::string& folder)
{
    std::printf ("path: %s\n", corvane::simd::pathName (corvane::simd::activePath()));
    for (const auto& c : cases())
    {
        const auto y = render (c);
        std::ofstream file (fileOf (folder, c), std::ios::binary);
        file.write (reinterpret_cast<const char*> (y.data()),
                    static_cast<std::streamsize> (y.size() * sizeof (float)));
        std::printf ("%-36s %zu samples\n", c.name, y.size());
    }
    return 0;
}

// Per case: the largest difference relative to the record's peak, and the difference's energy
// relative to the record's (dB).
int compare (const std::string& before, const std::string& after)
{
    double worst = 0.0;
    std::printf ("%-36s %14s %14s %10s\n", "case", "max |d| / peak", "max |d|", "dB");
    for (const auto& c : cases())
    {
        const auto a = readFloats (fileOf (before, c));
        const auto b = readFloats (fileOf (after, c));
        if (a.size() != b.size() || a.empty())
        {
            std::printf ("%-36s lengths differ (%zu, %zu)\n", c.name, a.size(), b.size());
            return 1;
        }
        double peak = 0.0, largest = 0.0, energy = 0.0, error = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            const double d = static_cast<double> (b[i]) - a[i];
            peak = std::max (peak, std::abs (static_cast<double> (a[i])));
            largest = std::max (largest, std::abs (d));
            energy += static_cast<double> (a[i]) * a[i];
            error += d * d;
        }
        const double relative = peak > 0.0 ? largest / peak : largest;
        worst = std::max (worst, relative);
        std::printf ("%-36s %14.3g %14.3g %10.1f\n", c.name, relative, largest,
                     error > 0.0 ? 10.0 * std::log10 (error / energy) : -999.0);
    }
    std::printf ("largest relative difference: %.3g\n", worst);
    return 0;
}

int renderOne (const std::string& name)
{
    for (const auto& c : cases())
        if (name == c.name)
        {
            std::printf ("%s: %zu samples (%s)\n", c.name, render (c).size(),
                         corvane::simd::pathName (corvane::simd::activePath()));
            return 0;
        }
    std::fprintf (stderr, "no case %s\n", name.c_str());
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "render") == 0)
        return renderOne (argv[2]);
    if (argc == 3 && std::strcmp (argv[1], "write") == 0)
        return write (argv[2]);
    if (argc == 4 && std::strcmp (argv[1], "compare") == 0)
        return compare (argv[2], argv[3]);
    std::fprintf (stderr,
                  "usage: corvane_resynth_dump write <folder> | compare <before> <after> | render <case>\n");
    return 2;
}
