#pragma once

#include "resynth/SplitComplexFFT.h"

#include <cstdint>
#include <vector>

/**
    Plain real FFT on split arrays: N real samples to the N / 2 + 1 bins 0 (DC) .. N / 2 (Nyquist),
    bin k = sum over t of x[t] exp (-2 pi i k t / N), and back. Unscaled: forward then inverse
    multiplies by N.

    N must be even, N / 2 a power of two times an odd factor (powers of two such as 2048, 4096 and
    8192 run on the radix-4 core alone; 3 and 5 have fixed butterflies). It runs on one
    SplitComplexFFT of size N / 2.

    @code
        RealFFT fft;
        fft.setSize (4096);                   // allocates
        fft.forward (samples, binRe, binIm);  // samples: 4096 floats; binRe, binIm: 2049 floats each
        fft.inverse (binRe, binIm, samples);  // samples = 4096 * the original samples
    @endcode
    setSize allocates; forward and inverse never do. The input is left unchanged. One object runs one
    transform at a time.
*/
class RealFFT final
{
public:
    RealFFT() = default;

    void setSize (std::uint64_t n);

    std::uint64_t size() const noexcept { return 2 * halfSizeFFT.size(); }
    std::uint64_t binCount() const noexcept { return size() / 2 + 1; }

    void forward (const float* samples, float* binRe, float* binIm) noexcept;

    /** The imaginary parts of bins 0 and N / 2 are taken as 0, as they are for any real signal. */
    void inverse (const float* binRe, const float* binIm, float* samples) noexcept;

private:
    // The AVX2/FMA path (RealFFTAvx2.cpp): the even and odd samples split, and the bins k (or the
    // half-size transform's inputs k) for k from 1 while whole vectors of them and of their mirrors
    // N / 2 - k fit. The bin loops return the first k they left to the baseline loop.
    void splitSamplesVector (const float* samples) noexcept;
    std::uint64_t binsVector (float* binRe, float* binIm) const noexcept;
    std::uint64_t prepareInverseVector (const float* binRe, const float* binIm) noexcept;
    void joinSamplesVector (float* samples) const noexcept;

    SplitComplexFFT halfSizeFFT;
    std::vector<float> timeWork;      // N / 2 real parts, then N / 2 imaginary parts
    std::vector<float> frequencyWork; // N / 2 real parts, then N / 2 imaginary parts
    // exp (-2 pi i k / N) for k <= N / 2
    std::vector<float> twiddleRe, twiddleIm;
    // Chosen in setSize: the AVX2/FMA path where the process runs it and N is a multiple of 16.
    bool vectorPath = false;
};
