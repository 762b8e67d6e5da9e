/*
 * Computes a real FFT of N samples as one N / 2-point complex transform of the even samples (real
 * parts) and odd samples (imaginary parts), then separates the two spectra with one twiddle per
 * bin; inverse undoes those steps in reverse order. setSize must run first, and forward and
 * inverse share the work buffers.
 */
#include "resynth/RealFFT.h"

#include "resynth/SimdPath.h"

#include <cmath>

void RealFFT::setSize (std::uint64_t n)
{
    // An n of 0 or 1 gives M = 0, and forward and inverse then return without touching their
    // arguments.
    const std::uint64_t m = n / 2;
    halfSizeFFT.setSize (m);
    timeWork.assign (2 * m, 0.0f);
    frequencyWork.assign (2 * m, 0.0f);
    // M + 1 entries, since the forward loop reads twiddle M for the Nyquist bin.
    twiddleRe.resize (m + 1);
    twiddleIm.resize (m + 1);
    for (std::uint64_t k = 0; k <= m; ++k)
    {
        const double angle = static_cast<double> (k) * -6.283185307179586 / static_cast<double> (n);
        twiddleRe[k] = static_cast<float> (std::cos (angle));
        twiddleIm[k] = static_cast<float> (std::sin (angle));
    }
    vectorPath = corvane::simd::activePath() == corvane::simd::Path::avx2fma && m % 8 == 0 && m > 0;
}

void RealFFT::forward (const float* x, float* binRe, float* binIm) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    if (m == 0)
        return;
    float* const zRe = timeWork.data();
    float* const zIm = timeWork.data() + m;
    float* const sRe = frequencyWork.data();
    float* const sIm = frequencyWork.data() + m;

    // Even samples as real parts, odd samples as imaginary parts: one complex transform of half the size.
    if (vectorPath)
    {
        splitSamplesVector (x);
    }
    else
    {
        for (std::uint64_t k = 0; k < m; ++k)
        {
            zRe[k] = x[2 * k];
            zIm[k] = x[2 * k + 1];
        }
    }
    halfSizeFFT.forward (zRe, zIm, sRe, sIm);

    // Split into the transforms of the even part E and the odd part O, then X[k] = E + w^k O.
    const std::uint64_t vectorEnd = vectorPath ? binsVector (binRe, binIm) : 1;
    // Bin 0 always runs here, then k jumps to vectorEnd, past the bins the vector loop wrote. For
    // M = 16 that loop writes 1 .. 8 and returns 9, which leaves 0 and 9 .. 16 to this loop.
    for (std::uint64_t k = 0; k <= m; k = k == 0 ? vectorEnd : k + 1)
    {
        // S repeats with period M, so k = M reads S[0] as both value and mirror; bins 0 and M
        // become Re S0 + Im S0 and Re S0 - Im S0.
        const std::uint64_t i = k == m ? 0 : k;
        const std::uint64_t mirror = k == 0 ? 0 : m - k;
        const float a = sRe[i], b = sIm[i], c = sRe[mirror], d = sIm[mirror];
        const float evenRe = 0.5f * (a + c), evenIm = 0.5f * (b - d);
        const float oddRe = 0.5f * (b + d), oddIm = 0.5f * (c - a);
        const float wr = twiddleRe[k], wi = twiddleIm[k];
        binRe[k] = evenRe + (wr * oddRe - wi * oddIm);
        binIm[k] = evenIm + (wr * oddIm + wi * oddRe);
    }
}

void RealFFT::inverse (const float* binRe, const float* binIm, float* x) noexcept
{
    const std::uint64_t m = halfSizeFFT.size();
    if (m == 0)
        return;
    float* const zRe = timeWork.data();
    float* const zIm = timeWork.data() + m;
    float* const sRe = frequencyWork.data();
    float* const sIm = frequencyWork.data() + m;

    const std::uint64_t vectorEnd = vectorPath ? prepareInverseVector (binRe, binIm) : 1;
    for (std::uint64_t k = 0; k < m; k = k == 0 ? vectorEnd : k + 1)
    {
        const std::uint64_t mirror = m - k;
        // Bin 0 pairs with its mirror M; both imaginary parts are forced to 0, so binIm[0] and
        // binIm[M] are never read.
        const float a = binRe[k], b = k == 0 ? 0.0f : binIm[k];
        const float c = binRe[mirror], d = k == 0 ? 0.0f : binIm[mirror];
        // 2E = X[k] + conj (X[M - k]), 2O = (X[k] - conj (X[M - k])) * conj (w^k), Z = 2E + i 2O.
        const float evenRe = a + c, evenIm = b - d;
        const float diffRe = a - c, diffIm = b + d;
        const float wr = twiddleRe[k], wi = -twiddleIm[k];
        const float oddRe = diffRe * wr - diffIm * wi, oddIm = diffRe * wi + diffIm * wr;
        sRe[k] = evenRe - oddIm;
        sIm[k] = evenIm + oddRe;
    }
    halfSizeFFT.inverse (sRe, sIm, zRe, zIm);

    if (vectorPath)
    {
        joinSamplesVector (x);
        return;
    }
    for (std::uint64_t k = 0; k < m; ++k)
    {
        x[2 * k] = zRe[k];
        x[2 * k + 1] = zIm[k];
    }
}
