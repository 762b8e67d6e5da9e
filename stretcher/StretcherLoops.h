#pragma once

/**
    The bodies of the stretcher's hot loops (see StretcherKernels.h), compiled once per code path:
    StretcherKernels.cpp includes this for baseline x86-64, StretcherKernelsAvx2.cpp with AVX2 and
    FMA enabled. Include it nowhere else.

    Everything here has internal linkage (an unnamed namespace), so each path keeps its own copy of
    every function; a shared inline copy compiled for AVX2 could otherwise be picked by the linker
    for the baseline path. For the same reason the loops call no function template of the standard
    library (std::min, std::max, std::fill), which an unoptimised build emits as shared copies.

    The vectors are GCC vector extensions of the widest width the path compiles for (4 floats on
    baseline, 8 with AVX), so that the same source vectorises on both.
*/
#include "stretcher/FastTrig.h"
#include "stretcher/OutputResampler.h"
#include "stretcher/StretcherKernels.h"

#include <cmath>
#include <cstring>

namespace
{
#if defined(__AVX__)
constexpr int floatLanes = 8;
#else
constexpr int floatLanes = 4;
#endif
constexpr int doubleLanes = floatLanes / 2;

typedef float FloatVector __attribute__ ((vector_size (floatLanes * sizeof (float))));
typedef double DoubleVector __attribute__ ((vector_size (doubleLanes * sizeof (double))));

int smaller (int a, int b) noexcept
{
    return b < a ? b : a;
}

int larger (int a, int b) noexcept
{
    return a < b ? b : a;
}

/** The larger of a and b, b when a is not a number; for floats. */
float larger (float a, float b) noexcept
{
    return a < b ? b : a;
}

FloatVector loadFloats (const float* p) noexcept
{
    FloatVector v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

void storeFloats (float* p, FloatVector v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

/** Lane sum in a fixed order: halves added until one lane is left, in registers. */
float sumLanes (FloatVector v) noexcept
{
    typedef float Float4 __attribute__ ((vector_size (4 * sizeof (float))));
#if defined(__AVX__)
    const Float4 quarter =
        __builtin_shufflevector (v, v, 0, 1, 2, 3) + __builtin_shufflevector (v, v, 4, 5, 6, 7);
#else
    const Float4 quarter = v;
#endif
    const Float4 pairs = quarter + __builtin_shufflevector (quarter, quarter, 2, 3, 0, 1);
    return pairs[0] + pairs[1];
}

constexpr double twoPi = 6.283185307179586476925;

/** Nearest integer (ties to even) for |x| < 2^51: the same as nearbyint, without a library call. */
DoubleVector roundToInteger (DoubleVector x) noexcept
{
    constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
    return (x + magic) - magic;
}

/** x wrapped into [-pi, pi] (not a number for NaN and infinities). */
DoubleVector principalAngle (DoubleVector x) noexcept
{
    return x - twoPi * roundToInteger (x * (1.0 / twoPi));
}

/**
    atan2 (y, x) to about 1e-7 rad: octant reduction to [0, 1], one more to [0, tan (pi / 8)], and
    an odd polynomial. Not a number when y or x is not finite.
*/
DoubleVector arcTangent2 (DoubleVector y, DoubleVector x) noexcept
{
    const DoubleVector ay = y < 0.0 ? -y : y, ax = x < 0.0 ? -x : x;
    const auto swap = ay > ax;
    const DoubleVector num = swap ? ax : ay, den = swap ? ay : ax;
    const DoubleVector zero = (x - x) + (y - y); // 0, or NaN for input that is not finite
    const DoubleVector a = num / (den > 0.0 ? den : 1.0) + zero;
    const auto high = a > 0.41421356237309504880; // tan (pi / 8)
    const DoubleVector u = high ? (a - 1.0) / (a + 1.0) : a;
    const DoubleVector z = u * u;
    DoubleVector t =
        (((8.05374449538e-2 * z - 1.38776856032e-1) * z + 1.99777106478e-1) * z - 3.33329491539e-1) * z * u +
        u;
    t = high ? t + 0.78539816339744830962 : t;
    t = swap ? 1.57079632679489661923 - t : t;
    t = x < 0.0 ? 3.14159265358979323846 - t : t;
    return y < 0.0 ? -t : t;
}

// --- OutputResampler

template <int fixedChannels>
int resampleChannels (const float* table, const float* const* input, int variableChannels, int length,
                      double ratioBegin, double slope, double& position, float* const* output,
                      int maxFrames) noexcept
{
    constexpr int taps = OutputResampler::taps;
    constexpr int vectors = taps / floatLanes;
    const int channels = fixedChannels > 0 ? fixedChannels : variableChannels;

    double read = position;
    int frames = 0;
    while (read < length && frames < maxFrames)
    {
        int index = static_cast<int> (read);
        index -= read < index ? 1 : 0; // floor, also for a read position before the segment
        const double fraction = read - index;
        if (fraction == 0.0)
        {
            for (int c = 0; c < channels; ++c)
                output[c][frames] = input[c][index];
        }
        else
        {
            // The weights between two phases of the table, interpolated linearly.
            const double scaled = fraction * OutputResampler::phases;
            const int phase = static_cast<int> (scaled);
            const float blend = static_cast<float> (scaled - phase);
            const float* lower = table + phase * taps;
            FloatVector weights[vectors];
            for (int v = 0; v < vectors; ++v)
            {
                const FloatVector below = loadFloats (lower + v * floatLanes);
                const FloatVector above = loadFloats (lower + taps + v * floatLanes);
                weights[v] = below + blend * (above - below);
            }
            for (int c = 0; c < channels; ++c)
            {
                const float* x = input[c] + index - OutputResampler::halfWidth + 1;
                FloatVector sum = weights[0] * loadFloats (x);
                for (int v = 1; v < vectors; ++v)
                    sum += weights[v] * loadFloats (x + v * floatLanes);
                output[c][frames] = sumLanes (sum);
            }
        }
        ++frames;
        read += ratioBegin + slope * read;
    }
    position = read;
    return frames;
}

int resample (const float* table, const float* const* input, int channels, int length, double ratioBegin,
              double slope, double& position, float* const* output, int maxFrames) noexcept
{
    if (channels == 1)
        return resampleChannels<1> (table, input, 1, length, ratioBegin, slope, position, output, maxFrames);
    if (channels == 2)
        return resampleChannels<2> (table, input, 2, length, ratioBegin, slope, position, output, maxFrames);
    return resampleChannels<0> (table, input, channels, length, ratioBegin, slope, position, output,
                                maxFrames);
}

// --- PhaseLocker

float powerSpectrum (const float* re, const float* im, float* power, int bins) noexcept
{
    FloatVector loudest = {};
    int m = 0;
    for (; m + floatLanes <= bins; m += floatLanes)
    {
        const FloatVector r = loadFloats (re + m), i = loadFloats (im + m);
        const FloatVector p = r * r + i * i;
        storeFloats (power + m, p);
        loudest = loudest < p ? p : loudest;
    }
    float result = 0.0f;
    for (int k = 0; k < floatLanes; ++k)
        result = result < loudest[k] ? loudest[k] : result;
    for (; m < bins; ++m)
    {
        power[m] = re[m] * re[m] + im[m] * im[m];
        result = result < power[m] ? power[m] : result;
    }
    return result;
}

int findPeaks (const float* power, int bins, float floor, int* peaks) noexcept
{
    // The comparisons a vector at a time; then every bin is written as a candidate and kept by
    // advancing the count, so that no branch depends on the data.
    typedef int IntVector __attribute__ ((vector_size (sizeof (FloatVector))));
    int count = 0;
    int m = 1;
    for (; m + floatLanes < bins; m += floatLanes)
    {
        const FloatVector p = loadFloats (power + m);
        const IntVector peak =
            (p > floor) & (p > loadFloats (power + m - 1)) & (p >= loadFloats (power + m + 1));
        for (int k = 0; k < floatLanes; ++k)
        {
            peaks[count] = m + k;
            count -= peak[k]; // -1 for a peak
        }
    }
    for (; m + 1 < bins; ++m)
    {
        const float p = power[m];
        peaks[count] = m;
        count += (p > floor) & (p > power[m - 1]) & (p >= power[m + 1]);
    }
    return count;
}

void anchorPeaks (const StretcherKernels::PeakAnchors& job) noexcept
{
    const double binFrequency = twoPi / job.fftSize; // radians per frame between bins
    const double stretchExcess = job.stretch - 1.0;
    const double outputExcess = job.synthesisHop - job.centreHop;
    // Reciprocals, so that the loop divides only inside atan2 (exact for the power-of-two size).
    const double perTransform = 1.0 / job.fftSize, perCentreHop = 1.0 / job.centreHop;
    const double absoluteFloor = job.canPropagate ? job.absoluteFloor : HUGE_VAL; // nothing continues

    for (int i = 0; i < job.count; i += doubleLanes)
    {
        DoubleVector bin, re, im, pre, pim, rotation, delay, power, before, risen;
        for (int k = 0; k < doubleLanes; ++k)
        {
            // Lanes past the last peak repeat it; their results are not stored.
            const int peak = i + k < job.count ? i + k : job.count - 1;
            const int p = job.peaks[peak];
            bin[k] = p;
            re[k] = job.re[p];
            im[k] = job.im[p];
            pre[k] = job.previousRe[p];
            pim[k] = job.previousIm[p];
            rotation[k] = job.rotation[p];
            delay[k] = job.groupDelay != nullptr ? job.groupDelay[p] : 0.0f;
            // The comparisons in single precision, as the powers are.
            const float previous =
                larger (larger (job.previousPower[p - 1], job.previousPower[p]), job.previousPower[p + 1]);
            power[k] = job.power[p];
            before[k] = previous;
            risen[k] = job.risingEnergyRatio * previous;
        }

        // A peak continues a partial of the previous grain unless it is new or its energy rose
        // sharply since then.
        const auto continues = (before > absoluteFloor) & (power <= risen);

        const DoubleVector omega = binFrequency * bin;
        const DoubleVector advance = arcTangent2 (im * pre - re * pim, re * pre + im * pim);
        const DoubleVector turns = bin * job.centreHop * perTransform;
        DoubleVector whole = roundToInteger (turns);
        whole = whole > turns ? whole - 1.0 : whole;
        const DoubleVector expected = twoPi * (turns - whole);
        const DoubleVector deviation = principalAngle (advance - expected);
        const DoubleVector instantaneous = omega + deviation * perCentreHop;
        const DoubleVector continued = rotation + outputExcess * instantaneous - omega * job.fractionStep;
        const DoubleVector fresh = -stretchExcess * omega * delay;
        const auto usable = continues & (continued - continued == 0.0);
        const DoubleVector anchor = principalAngle (usable ? continued : fresh);

        for (int k = 0; k < doubleLanes && i + k < job.count; ++k)
            job.anchors[i + k] = static_cast<float> (anchor[k]);
    }
}

void delaySteps (const float* delay, float step, float* steps, int bins) noexcept
{
    for (int m = 1; m < bins; ++m)
        steps[m] = step * (delay[m - 1] + delay[m]);
}

void integrateSteps (float* steps, double* sums, int bins) noexcept
{
    // Four quarters summed side by side (four independent chains of additions), then each quarter
    // moved up by the total of the quarters before it. The steps past the last bin count as 0.
    const int quarter = (bins + 3) / 4;
    steps[0] = 0.0f;
    for (int m = bins; m < 4 * quarter; ++m)
        steps[m] = 0.0f;
    double total[4] = {};
    for (int j = 0; j < quarter; ++j)
        for (int k = 0; k < 4; ++k)
        {
            total[k] += steps[k * quarter + j];
            sums[k * quarter + j] = total[k];
        }
    double offset = 0.0;
    for (int k = 1; k < 4; ++k)
    {
        offset += total[k - 1];
        for (int j = 0; j < quarter; ++j)
            sums[k * quarter + j] += offset;
    }
}

void spreadFromPeaks (const float* anchors, const int* peaks, const int* owners, const double* sums,
                      float* rotation, int bins) noexcept
{
    if (sums == nullptr)
    {
        for (int m = 0; m < bins; ++m)
            rotation[m] = anchors[owners[m]];
        return;
    }
    for (int m = 0; m < bins; ++m)
    {
        const int owner = owners[m];
        const float r = anchors[owner] + static_cast<float> (sums[m] - sums[peaks[owner]]);
        rotation[m] = FastTrig::wrapAngle (r);
    }
}

// --- GrainStretcher analysis

void windowGrain (const float* x, const float* w, float* g, int n, int head, int tail) noexcept
{
    // Zero-phase order: chunk frame i sits at offset i - half from the centre. The first half of the
    // chunk goes to the upper half of the grain and the second to the lower.
    const int half = n / 2;
    const int end = n - tail;
    if (head > 0 || tail > 0)
        std::memset (g, 0, sizeof (float) * (size_t) n);
    for (int i = head; i < smaller (half, end); ++i)
        g[i + half] = x[i] * w[i];
    for (int i = larger (half, head); i < end; ++i)
        g[i - half] = x[i] * w[i];
}

double dotProduct (const float* a, const float* b, int n) noexcept
{
    // Products in double precision, in four vectors of partial sums so that the additions overlap.
    typedef float HalfVector __attribute__ ((vector_size (doubleLanes * sizeof (float))));
    const auto load = [] (const float* p)
    {
        HalfVector v;
        std::memcpy (&v, p, sizeof v);
        return __builtin_convertvector(v, DoubleVector);
    };
    DoubleVector sums[4] = {};
    int j = 0;
    for (; j + 4 * doubleLanes <= n; j += 4 * doubleLanes)
        for (int k = 0; k < 4; ++k)
            sums[k] += load (a + j + k * doubleLanes) * load (b + j + k * doubleLanes);
    const DoubleVector total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    double result = 0.0;
    for (int k = 0; k < doubleLanes; ++k)
        result += total[k];
    for (; j < n; ++j)
        result += static_cast<double> (a[j]) * b[j];
    return result;
}

void addSigned (float* y, const float* x, float sign, int n) noexcept
{
    for (int j = 0; j < n; ++j)
        y[j] += sign * x[j];
}

void weightByTime (const float* g, float* weighted, int n) noexcept
{
    // Frame j of the upper half of a zero-phase grain lies j frames after the centre, frame j of the
    // lower half j - n frames (before it).
    const int half = n / 2;
    for (int j = 0; j < half; ++j)
        weighted[j] = g[j] * static_cast<float> (j);
    for (int j = half; j < n; ++j)
        weighted[j] = g[j] * static_cast<float> (j - n);
}

void groupDelays (const float* dr, const float* di, const float* tr, const float* ti, int bins,
                  float fraction, float limit, float* delay) noexcept
{
    FloatVector loudestLanes = {};
    int m = 0;
    for (; m + floatLanes <= bins; m += floatLanes)
    {
        const FloatVector r = loadFloats (dr + m), i = loadFloats (di + m);
        const FloatVector p = r * r + i * i;
        loudestLanes = loudestLanes < p ? p : loudestLanes;
    }
    float loudest = 0.0f;
    for (int k = 0; k < floatLanes; ++k)
        loudest = loudest < loudestLanes[k] ? loudestLanes[k] : loudest;
    for (; m < bins; ++m)
        loudest = larger (loudest, dr[m] * dr[m] + di[m] * di[m]);
    const float floor = larger (loudest * 1.0e-12f, 1.0e-30f);

    const auto one = [&] (auto r, auto i, auto wr, auto wi)
    {
        const auto p = r * r + i * i;
        const auto quotient = (wr * r + wi * i) / (p > floor ? p : floor);
        auto d = p > floor ? quotient : 0.0f;
        // Products out of float range (absurd input) give no delay rather than not-a-number.
        d = d < -limit ? -limit : d;
        d = d > limit ? limit : d;
        d = d == d ? d : 0.0f;
        return d - fraction;
    };
    m = 0;
    for (; m + floatLanes <= bins; m += floatLanes)
        storeFloats (delay + m, one (loadFloats (dr + m), loadFloats (di + m), loadFloats (tr + m),
                                     loadFloats (ti + m)));
    for (; m < bins; ++m)
        delay[m] = one (dr[m], di[m], tr[m], ti[m]);
}

void addBlockEnergies (const float* x, int block, int blocks, int head, int end, float* energy) noexcept
{
    const bool whole = block % floatLanes == 0;
    for (int j = 0; j < blocks; ++j)
    {
        const int from = j * block, to = from + block;
        if (whole && from >= head && to <= end)
        {
            FloatVector sum = {};
            for (int i = from; i < to; i += floatLanes)
            {
                const FloatVector v = loadFloats (x + i);
                sum += v * v;
            }
            energy[j] += sumLanes (sum);
        }
        else
        {
            // A block that muted frames cut (they count as silence), or too short for a vector.
            float sum = 0.0f;
            for (int i = larger (from, head); i < smaller (to, end); ++i)
                sum += x[i] * x[i];
            energy[j] += sum;
        }
    }
}

// --- GrainStretcher synthesis

void phasors (const float* rotation, float shift, float* re, float* im, int bins) noexcept
{
    for (int m = 0; m < bins; ++m)
        FastTrig::sinCos (rotation[m] + shift * static_cast<float> (m), im[m], re[m]);
}

void rotate (float* re, float* im, const float* pr, const float* pim, int bins) noexcept
{
    for (int m = 0; m < bins; ++m)
    {
        const float a = re[m], b = im[m];
        re[m] = a * pr[m] - b * pim[m];
        im[m] = a * pim[m] + b * pr[m];
    }
}

void overlapAdd (float* ola, const float* grain, const float* window, int span, int n) noexcept
{
    // The first half of the span is the end of the zero-phase grain, the second half its start.
    const int half = span / 2;
    const float* before = grain + n - half;
    for (int j = 0; j < half; ++j)
        ola[j] += before[j] * window[j];
    for (int j = half; j < span; ++j)
        ola[j] += grain[j - half] * window[j];
}

constexpr StretcherKernels kernelTable (const char* name) noexcept
{
    return { name,           resample,         powerSpectrum, findPeaks,  anchorPeaks, delaySteps,
             integrateSteps, spreadFromPeaks,  windowGrain,   dotProduct, addSigned,   weightByTime,
             groupDelays,    addBlockEnergies, phasors,       rotate,     overlapAdd };
}
} // namespace
