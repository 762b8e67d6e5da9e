#pragma once

#include "resynth/HalfBinRealFFT.h"

#include <complex>
#include <cstdint>
#include <vector>

/**
    Short-time Fourier transform of the resynthesis engine.

    Keeps a ring of input history per channel, turns a windowed block of it into a spectrum of
    half-bin bands (band k centred at (k + 1/2) fs / fftSamples, no DC and no Nyquist band), and
    overlap-adds windowed frames synthesised from (modified) spectra into a ring of output sums per
    channel. Output is divided by the overlap-added window products when it is read, so frames may
    be placed at any spacing.

    Lifecycle: configure (allocates), setInterval, reset, then any number of writeInput, moveInput,
    analyse, synthesise, readOutput and moveOutput calls, none of which allocates. Everything runs
    on the renderer thread that owns the engine; there is no lock.
*/
class ResynthSTFT final
{
public:
    ResynthSTFT() = default;

    /** Chooses the transform size for the block and sizes every buffer. */
    void configure (std::uint64_t analysisChannels, std::uint64_t synthesisChannels,
                    std::uint64_t blockSamples, std::uint64_t extraInputHistory);

    /** Sets the hop the windows are normalised for, both offsets, and the Kaiser windows. */
    void setInterval (std::uint64_t intervalSamples);

    /**
        Clears the stream and pre-fills the window products as if frames had been added every
        interval for a long time, at productWeight of their weight.
    */
    void reset (float productWeight);

    /** Copies count samples into the channel's ring, offset samples after the input position. */
    void writeInput (std::uint64_t channel, std::uint64_t offset, std::uint64_t count,
                     const float* samples) noexcept;

    /** Advances the input position by count samples. */
    void moveInput (std::uint64_t count) noexcept;

    /** Transforms the block of input that ends samplesInPast samples before the input position into spectrum (channel). */
    void analyse (std::uint64_t channel, std::uint64_t samplesInPast) noexcept;

    /** The channel's bands: read after analyse, overwritten by the caller before synthesise. */
    std::complex<float>* spectrum (std::uint64_t channel) noexcept
    {
        return spectrumBuffer.data() + channel * bands;
    }
    const std::complex<float>* spectrum (std::uint64_t channel) const noexcept
    {
        return spectrumBuffer.data() + channel * bands;
    }

    /** Inverse-transforms spectrum (channel) and adds the windowed frame at the output position. Channel 0 first. */
    void synthesise (std::uint64_t channel) noexcept;

    /** Adds one frame's window products at the output position (synthesise does this for channel 0). */
    void addWindowProducts() noexcept;

    /** count output samples from offset samples after the output position; moves nothing. */
    void readOutput (std::uint64_t channel, std::uint64_t offset, std::uint64_t count,
                     float* samples) const noexcept;

    /** Clears count samples of every output ring and advances the output position. */
    void moveOutput (std::uint64_t count) noexcept;

    std::uint64_t getBlockSamples() const noexcept { return blockSamples; }
    std::uint64_t getFftSamples() const noexcept { return fftSamples; }
    std::uint64_t getBands() const noexcept { return bands; }
    std::uint64_t getDefaultInterval() const noexcept { return defaultInterval; }
    std::uint64_t getInputRingSize() const noexcept { return inputRingSize; }
    std::int64_t getAnalysisOffset() const noexcept { return analysisOffset; }
    std::int64_t getSynthesisOffset() const noexcept { return synthesisOffset; }
    const std::vector<float>& getAnalysisWindow() const noexcept { return analysisWindow; }
    const std::vector<float>& getSynthesisWindow() const noexcept { return synthesisWindow; }

    /** The transform size chosen for a block: 4 c q, c a power of two, q in {1, 2, 3, 4, 5, 6, 8}. */
    static std::uint64_t transformSizeFor (std::uint64_t blockSamples) noexcept;

private:
    HalfBinRealFFT fft;
    std::uint64_t inputPosition = 0;
    std::vector<float> inputRing; // analysisChannels x inputRingSize
    std::uint64_t outputPosition = 0;
    std::vector<float> outputSum;      // synthesisChannels x blockSamples
    std::vector<float> windowProducts; // blockSamples, shared by all output channels
    std::uint64_t analysisChannels = 0;
    std::uint64_t synthesisChannels = 0;
    std::uint64_t inputRingSize = 0;
    std::uint64_t blockSamples = 0;
    std::uint64_t fftSamples = 0;
    std::uint64_t bands = 0;
    std::uint64_t defaultInterval = 0;
    std::vector<float> analysisWindow;
    std::vector<float> synthesisWindow;
    std::int64_t analysisOffset = 0;
    std::int64_t synthesisOffset = 0;
    std::vector<std::complex<float>> spectrumBuffer; // max (channels) x bands
    std::vector<float> timeBuffer;                   // fftSamples
};
