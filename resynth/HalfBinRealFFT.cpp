/*
 * Computes the half-bin real transform by packing N real samples into M = N / 2 complex values,
 * running a SplitComplexFFT of size M, and unpacking with a second twiddle table. setSize builds
 * the tables and the two work buffers. A transform then goes through stage 0 (packing into
 * timeWork), one stage per plan step (between timeWork and frequencyWork) and a last unpacking
 * stage. The stages share those buffers, so one transform's stages must run in order and must not
 * be interleaved with another transform's stages on the same object.
 */
#include "resynth/HalfBinRealFFT.h"

#include "resynth/SimdPath.h"

#include <cmath>

void HalfBinRealFFT::setSize (std::uint64_t n)
{
    const std::uint64_t m = n / 2;
    halfSizeFFT.setSize (m);
    frequencyWork.assign (2 * m, 0.0f);
    timeWork.assign (2 * m, 0.0f);

    // Unpacking reads twiddles 0 .. M / 2, hence N / 4 + 1 entries: 3 for N = 8, the first at
    // angle -pi / 8 - pi / 2 = -5 pi / 8.
    bandTwiddles.resize (n / 4 + 1);
    for (std::uint64_t k = 0; k < bandTwiddles.size(); ++k)
    {
        const auto angle = static_cast<float> ((-6.283185307179586 / static_cast<double> (n)) *
                                                   (static_cast<double> (k) + 0.5) -
                                               1.5707963267948966);
        bandTwiddles[k] = { std::cos (angle), std::sin (angle) };
    }

    sampleTwiddles.resize (m);
    for (std::uint64_t k = 0; k < m; ++k)
    {
        const auto angle =
            static_cast<float> (static_cast<double> (k) * -6.283185307179586 / static_cast<double> (n));
        sampleTwiddles[k] = { std::cos (angle), std::sin (angle) };
    }

    // Cleared first so that a size failing the test below leaves both tables empty, which is what
    // the stages test to choose the baseline loops.
    sampleTwiddlesSplit.clear();
    bandTwiddlesSplit.clear();
    // The vector loops take eight bands and their eight mirrors at a time, so M must be a multiple
    // of 16; the m > 0 test excludes M = 0, which the remainder test alone would admit.
    if (corvane::simd::activePath() == corvane::simd::Path::avx2fma && m % 16 == 0 && m > 0)
    {
        sampleTwiddlesSplit.resize (2 * m);
        for (std::uint64_t k = 0; k < m; ++k)
        {
            sampleTwiddlesSplit[k] = sampleTwiddles[k].real();
            sampleTwiddlesSplit[m + k] = sampleTwiddles[k].imag();
        }
        const std::size_t count = bandTwiddles.size();
        bandTwiddlesSplit.resize (2 * count);
        for (std::size_t k = 0; k < count; ++k)
        {
            bandTwiddlesSplit[k] = bandTwiddles[k].real();
            bandTwiddlesSplit[count + k] = bandTwiddles[k].imag();
        }
    }
}

void HalfBinRealFFT::forwardStage (std::size_t stage, const float* x, std::complex<float>* bands) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    const std::size_t stepCount = halfSizeFFT.stepCount();
    float* const timeRe = timeWork.data();
    float* const timeIm = timeWork.data() + m;
    float* const freqRe = frequencyWork.data();
    float* const freqIm = frequencyWork.data() + m;

    const bool vector = !sampleTwiddlesSplit.empty();
    // Stage 0 alone reads the samples and the last stage alone writes the bands; the stages
    // between touch only the work buffers.
    if (stage == 0)
    {
        if (vector)
        {
            packForwardVector (x);
            return;
        }
        // Pairs of samples as complex values, rotated by exp (-2 pi i k / N): this moves every band
        // of the half-size transform by half a bin.
        for (std::uint64_t k = 0; k < m; ++k)
        {
            const float c = sampleTwiddles[k].real(), s = sampleTwiddles[k].imag();
            const float even = x[2 * k], odd = x[2 * k + 1];
            timeRe[k] = c * even - s * odd;
            timeIm[k] = c * odd + s * even;
        }
        return;
    }

    // Stages 1 .. stepCount run plan step stage - 1; any later stage number unpacks.
    if (stage <= stepCount)
    {
        halfSizeFFT.runStep<FFTDirection::forward> (halfSizeFFT.step (stage - 1), timeRe, timeIm, freqRe,
                                                    freqIm);
        return;
    }

    if (vector)
    {
        unpackForwardVector (bands);
        return;
    }
    // Unpacking: bands k and M - 1 - k from the mirrored pair of complex bins. The two middle
    // iterations write the same two bands; the later one stands.
    for (std::uint64_t k = 0; k <= m / 2; ++k)
    {
        const std::uint64_t mirror = m - 1 - k;
        const float e = bandTwiddles[k].real(), f = bandTwiddles[k].imag();
        // h + i l is half of Z[k] - conj (Z[mirror]) and p + i q is half of Z[k] + conj
        // (Z[mirror]); rot is the first times the band twiddle. Band k becomes (p + i q) + rot,
        // and band M - 1 - k becomes conj ((p + i q) - rot).
        const float h = (freqRe[k] - freqRe[mirror]) * 0.5f;
        const float l = (freqIm[mirror] + freqIm[k]) * 0.5f;
        const float rotRe = e * h - f * l;
        const float rotIm = e * l + f * h;
        const float p = (freqRe[mirror] + freqRe[k]) * 0.5f;
        const float q = (freqIm[k] - freqIm[mirror]) * 0.5f;
        bands[k] = { rotRe + p, rotIm + q };
        bands[mirror] = { p - rotRe, rotIm - q };
    }
}

void HalfBinRealFFT::inverseStage (std::size_t stage, const std::complex<float>* bands, float* x) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    const std::size_t stepCount = halfSizeFFT.stepCount();
    float* const timeRe = timeWork.data();
    float* const timeIm = timeWork.data() + m;
    float* const freqRe = frequencyWork.data();
    float* const freqIm = frequencyWork.data() + m;

    const bool vector = !sampleTwiddlesSplit.empty();
    if (stage == 0)
    {
        if (vector)
        {
            packInverseVector (bands);
            return;
        }
        // With B = bands[k] and C = conj (bands[mirror]), entry k becomes B + C + conj (t) (B -
        // C), where t is the band twiddle, and the mirror entry becomes the conjugate of B + C -
        // conj (t) (B - C); unlike the forward unpacking, nothing is halved.
        for (std::uint64_t k = 0; k <= m / 2; ++k)
        {
            const std::uint64_t mirror = m - 1 - k;
            const float e = bandTwiddles[k].real(), f = bandTwiddles[k].imag();
            const float b = bands[k].real(), a = bands[k].imag();
            const float d = bands[mirror].real(), u = -bands[mirror].imag();
            const float v = e * (b - d) + (a - u) * f;
            const float w = e * (a - u) - (b - d) * f;
            freqRe[k] = b + d + v;
            freqIm[k] = a + u + w;
            freqRe[mirror] = b + d - v;
            freqIm[mirror] = w - (a + u);
        }
        return;
    }

    if (stage <= stepCount)
    {
        halfSizeFFT.runStep<FFTDirection::inverse> (halfSizeFFT.step (stage - 1), freqRe, freqIm, timeRe,
                                                    timeIm);
        return;
    }

    if (vector)
    {
        unpackInverseVector (x);
        return;
    }
    for (std::uint64_t k = 0; k < m; ++k)
    {
        // Multiplies by the conjugate sample twiddle, undoing the pre-rotation, and splits each
        // value into sample 2k (real part) and sample 2k + 1 (imaginary part).
        const float c = sampleTwiddles[k].real(), s = sampleTwiddles[k].imag();
        const float r = timeRe[k], j = timeIm[k];
        x[2 * k] = s * j + c * r;
        x[2 * k + 1] = c * j - s * r;
    }
}

void HalfBinRealFFT::forward (const float* samples, std::complex<float>* bands) noexcept
{
    for (std::size_t stage = 0; stage < stageCount(); ++stage)
        forwardStage (stage, samples, bands);
}

void HalfBinRealFFT::inverse (const std::complex<float>* bands, float* samples) noexcept
{
    for (std::size_t stage = 0; stage < stageCount(); ++stage)
        inverseStage (stage, bands, samples);
}
