#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

/** Measurements on rendered signals for the stretcher's quality tests. */
namespace SignalMeasures
{
constexpr double pi = 3.14159265358979323846;

struct SineFit
{
    double frequencyErrorCents; // measured against the expected frequency
    double meanLevel;           // amplitude
    double levelRippleDb;       // max over min of the per-window amplitude
};

/**
    Demodulates y at the expected frequency in Hann windows of 4096 frames every 1024 frames over
    [from, to): the slope of the unwrapped phase gives the frequency error, the magnitudes the level.
*/
inline SineFit fitSine (const std::vector<float>& y, double expectedCyclesPerFrame, int64_t from, int64_t to)
{
    const int window = 4096, step = 1024;
    const double omega = 2.0 * pi * expectedCyclesPerFrame;
    std::vector<double> times, phases, levels;
    double previous = 0.0, unwrap = 0.0;
    for (int64_t start = from; start + window <= to; start += step)
    {
        std::complex<double> sum = 0.0;
        double weight = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / window);
            const auto t = static_cast<double> (start + i);
            sum +=
                w * static_cast<double> (y[static_cast<size_t> (start + i)]) * std::polar (1.0, -omega * t);
            weight += w;
        }
        const double phase = std::arg (sum);
        if (!phases.empty())
        {
            double d = phase - previous;
            d -= 2.0 * pi * std::nearbyint (d / (2.0 * pi));
            unwrap += d;
        }
        previous = phase;
        times.push_back (static_cast<double> (start) + window / 2.0);
        phases.push_back (unwrap);
        levels.push_back (2.0 * std::abs (sum) / weight);
    }
    // Least-squares slope of phase over time: the angular frequency offset.
    const double n = static_cast<double> (times.size());
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (size_t i = 0; i < times.size(); ++i)
    {
        st += times[i];
        sp += phases[i];
        stt += times[i] * times[i];
        stp += times[i] * phases[i];
    }
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    SineFit fit;
    fit.frequencyErrorCents = 1200.0 * std::log2 ((omega + slope) / omega);
    const auto [low, high] = std::minmax_element (levels.begin(), levels.end());
    double mean = 0.0;
    for (double l : levels)
        mean += l / n;
    fit.meanLevel = mean;
    fit.levelRippleDb = 20.0 * std::log10 (*high / *low);
    return fit;
}

struct Click
{
    double position; // sub-frame: peak of the band-limited signal
    double peak;
    double crest;         // peak over RMS in +-300 frames, background taken out
    double concentration; // energy within +-3 frames over energy within +-300 frames
};

/** The click nearest `expected` (searched within +-searchRadius). */
inline Click findClick (const std::vector<float>& y, double expected, int searchRadius = 200)
{
    const auto centre = static_cast<int64_t> (std::lround (expected));
    int64_t best = centre;
    for (int64_t t = centre - searchRadius; t <= centre + searchRadius; ++t)
        if (std::abs (y[static_cast<size_t> (t)]) > std::abs (y[static_cast<size_t> (best)]))
            best = t;
    // The peak of the band-limited signal between the frames: sinc interpolation at 1/128 frame.
    const auto interpolated = [&] (double t)
    {
        double sum = 0.0;
        for (int64_t k = best - 48; k <= best + 48; ++k)
        {
            const double x = t - static_cast<double> (k);
            const double window = 0.5 + 0.5 * std::cos (pi * x / 49.0);
            sum += y[static_cast<size_t> (k)] * (x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x)) * window;
        }
        return std::abs (sum);
    };
    double position = static_cast<double> (best), height = 0.0;
    for (int i = -128; i <= 128; ++i)
    {
        const double t = static_cast<double> (best) + i / 128.0;
        const double v = interpolated (t);
        if (v > height)
        {
            height = v;
            position = t;
        }
    }
    const double b = std::abs (y[static_cast<size_t> (best)]);
    Click click;
    click.position = position;
    click.peak = b;
    // Power of a steady background, measured before the click, is taken out of both energies.
    double background = 0.0;
    for (int64_t t = best - 1500; t < best - 700; ++t)
        background += static_cast<double> (y[static_cast<size_t> (t)]) * y[static_cast<size_t> (t)] / 800.0;
    double wide = 0.0, narrow = 0.0;
    for (int64_t t = best - 300; t <= best + 300; ++t)
    {
        const double v = y[static_cast<size_t> (t)];
        wide += v * v - background;
        if (std::abs (t - best) <= 3)
            narrow += v * v - background;
    }
    click.crest = b / std::sqrt (std::max (wide, 1.0e-30) / 601.0);
    click.concentration = narrow / wide;
    return click;
}
} // namespace SignalMeasures
