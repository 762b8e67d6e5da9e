#pragma once

#include "resynth/SplitComplexFFT.h"

#include <complex>
#include <cstdint>
#include <vector>

/**
    Real FFT whose bands lie half a bin above the usual DFT frequencies: N real samples give M = N / 2
    complex bands, band k = sum over m of x[m] exp (-2 pi i m (k + 1/2) / N). There is no DC and no
    Nyquist band, so a real signal's spectrum is exactly M complex values. Unscaled: forward then
    inverse multiplies by N.

    It runs on a SplitComplexFFT of size M: the samples are packed in pairs and pre-rotated, the
    complex plan's steps run, and the result is unpacked with the band twiddles. The work is split
    into stages (packing, one stage per plan step, unpacking) so that a caller may spread them out;
    forward and inverse run all stages at once. N must be a multiple of 4, at least 4.
*/
class HalfBinRealFFT final
{
public:
    HalfBinRealFFT() = default;

    /** Plans the transform for N samples; allocates. */
    void setSize (std::uint64_t n);

    std::uint64_t size() const noexcept { return 2 * halfSizeFFT.size(); }
    std::size_t bandTwiddleCount() const noexcept { return bandTwiddles.size(); }

    /** The complex plan of size N / 2 that the stages run. */
    const SplitComplexFFT& complexPlan() const noexcept { return halfSizeFFT; }

    /** Stages of one transform: the plan's steps, plus packing and unpacking. */
    std::size_t stageCount() const noexcept { return halfSizeFFT.stepCount() + 2; }

    /** One stage of the forward transform of N samples into N / 2 bands. */
    void forwardStage (std::size_t stage, const float* samples, std::complex<float>* bands) noexcept;

    /** One stage of the inverse transform of N / 2 bands into N samples. */
    void inverseStage (std::size_t stage, const std::complex<float>* bands, float* samples) noexcept;

    /** All stages in order. */
    void forward (const float* samples, std::complex<float>* bands) noexcept;
    void inverse (const std::complex<float>* bands, float* samples) noexcept;

private:
    // The AVX2/FMA path's packing and unpacking (HalfBinRealFFTAvx2.cpp).
    void packForwardVector (const float* samples) noexcept;
    void unpackForwardVector (std::complex<float>* bands) noexcept;
    void packInverseVector (const std::complex<float>* bands) noexcept;
    void unpackInverseVector (float* samples) noexcept;

    SplitComplexFFT halfSizeFFT;
    std::vector<float> frequencyWork; // M real parts, then M imaginary parts
    std::vector<float> timeWork;      // M real parts, then M imaginary parts
    // exp (i a), a = -2 pi (k + 1/2) / N - pi / 2, for k <= N / 4
    std::vector<std::complex<float>> bandTwiddles;
    // exp (-2 pi i k / N), for k < N / 2
    std::vector<std::complex<float>> sampleTwiddles;
    // The AVX2/FMA path, chosen in setSize where the process runs it and N is a multiple of 32:
    // the two tables above split (real parts, then imaginary parts). Empty on the baseline path.
    std::vector<float> sampleTwiddlesSplit, bandTwiddlesSplit;
};
