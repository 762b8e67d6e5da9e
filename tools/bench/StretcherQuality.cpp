// Prints the grain stretcher's quality figures, mono and stereo, 44.1 kHz: pre-echo and attack loss
// on noise bursts for the engine's stretch jobs, identity at speed 1 and pitch 1, THD+N of sines,
// width and timing of clicks, and the level of plucks and a voice-like tone. The stretcher is driven
// offline through its function table (measures/StretcherMeasures.h).
//
//     corvane_stretcher_quality

#include "measures/StretcherMeasures.h"

#include <algorithm>
#include <cstdio>

using namespace StretcherMeasures;

namespace
{
struct NamedJob
{
    const char* name;
    Job job;
};

// Five jobs; the last, at speed 1 and 0 cents, is the identity case.
const NamedJob jobs[] = { { "1.02, +10 c", { 1.02, 10.0 } },
                          { "1, +7 c", { 1.0, 7.0 } },
                          { "0.8", { 0.8, 0.0 } },
                          { "1.25", { 1.25, 0.0 } },
                          { "1, 0 c (identity)", { 1.0, 0.0 } } };

// 30 s of noise bursts, rendered through each job and measured against the burst onsets for
// pre-echo and attack loss.
void printTransients (int channels)
{
    const Bursts bursts = noiseBursts (30.0, channels);
    std::printf ("\nNoise bursts, %s, %zu onsets\n", channels == 1 ? "mono" : "stereo", bursts.onsets.size());
    std::printf ("| job | pre-echo | attack loss |\n|---|---|---|\n");
    for (const auto& j : jobs)
    {
        const Transients t = measureTransients (bursts, render (bursts.signal, j.job));
        std::printf ("| %s | %.1f dB | %.2f dB |\n", j.name, t.preEchoDb, t.attackLossDb);
    }
}

void printIdentity (int channels)
{
    struct NamedSignal
    {
        const char* name;
        Signal signal;
    };
    // Each test signal lasts 8 s and is built once per call.
    const NamedSignal signals[] = { { "white noise", whiteNoise (8.0, channels) },
                                    { "sine 1 kHz", sine (8.0, channels, 1000.0) },
                                    { "clicks", clicks (8.0, channels, 5000, 4999) },
                                    { "plucks", plucks (8.0, channels) },
                                    { "voice-like", voiceLike (8.0, channels) },
                                    { "noise bursts", noiseBursts (8.0, channels).signal } };
    std::printf ("\nIdentity (speed 1, pitch 1), %s: SNR against the input\n",
                 channels == 1 ? "mono" : "stereo");
    std::printf ("| signal | SNR |\n|---|---|\n");
    // Every signal is rendered at speed 1 and 0 cents, and its SNR is taken against the unrendered
    // input.
    for (const auto& s : signals)
        std::printf ("| %s | %.1f dB |\n", s.name, identitySnrDb (s.signal, render (s.signal, { 1.0, 0.0 })));
}

void printPerJob (int channels)
{
    // THD+N is measured at each of these five frequencies, and only the worst is printed.
    const double frequencies[] = { 97.0, 440.0, 1000.0, 4000.0, 9000.0 };
    std::vector<Signal> sines;
    for (const double f : frequencies)
        sines.push_back (sine (4.0, channels, f));
    const Signal clickTrain = clicks (12.0, channels, 5000, 4999);
    const Signal plucked = plucks (8.0, channels);
    const Signal voice = voiceLike (8.0, channels);
    const Bursts toned = toneUnderBursts (8.0, channels);
    // Frame count of the first channel as a 64-bit integer, passed to the measures together with
    // the rendered signal.
    const auto lengthOf = [] (const Signal& x) { return static_cast<std::int64_t> (x[0].size()); };

    std::printf ("\nPer job, %s\n", channels == 1 ? "mono" : "stereo");
    std::printf (
        "| job | sine THD+N (worst of 97 Hz to 9 kHz) | click rms width mean / max | click timing max "
        "| pluck level | voice-like level | 220-Hz tone ripple under hiss bursts |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const auto& j : jobs)
    {
        // The job's cents become a frequency ratio for measures that must find a tone after the
        // shift.
        const double pitch = centsToRatio (j.job.cents);
        // Starts far below any real figure, so the first measured sine sets the worst.
        double worst = -1000.0;
        for (size_t i = 0; i < sines.size(); ++i)
            worst = std::max (
                worst, sineThdNDb (render (sines[i], j.job), frequencies[i], pitch, lengthOf (sines[i])));
        const ClickFigures c = measureClicks (render (clickTrain, j.job), 5000, 4999, lengthOf (clickTrain));
        // The plucks, the voice-like tone and the tone under bursts are each rendered again for
        // every job, inside this call.
        std::printf ("| %s | %.1f dB | %.2f / %.2f frames | %.3f frames | %+.2f dB | %+.2f dB | %.2f dB |\n",
                     j.name, worst, c.meanWidth, c.maxWidth, c.maxTimingError,
                     levelDb (plucked, render (plucked, j.job)), levelDb (voice, render (voice, j.job)),
                     toneRippleDb (render (toned.signal, j.job), 220.0, pitch, lengthOf (toned.signal)));
    }
}
} // namespace

int main()
{
    std::printf ("Grain stretcher quality, 44.1 kHz, driven through its function table\n");
    // Mono first, then stereo, each printing the three tables in turn.
    for (const int channels : { 1, 2 })
    {
        printTransients (channels);
        printIdentity (channels);
        printPerJob (channels);
    }
    return 0;
}
