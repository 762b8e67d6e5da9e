#pragma once

#include "resynth/ResynthSTFT.h"

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

/**
    The UNI B renderer: STFT time-stretching and transposition.

    Every call turns inputSamples input samples into exactly outputSamples output samples per
    channel. Blocks start every interval output samples (counted across calls); each analyses the
    input at the position its output index maps to linearly within the call, advances every band's
    phase by the phase difference the input showed over one interval, makes it coherent with the
    neighbouring bands, moves spectral peaks by the transpose factor, and overlap-adds the
    resynthesised frame. While the input stays silent for long enough the input is passed through.

    Threads: the owner constructs, configures and sets the first transposition on its building
    thread; afterwards one renderer thread calls setTransposeSemitones and process. inputLatency and
    outputLatency only read values fixed by configure. No locks; process never allocates.
*/
class ResynthEngine final
{
public:
    explicit ResynthEngine (std::uint32_t seed);

    /** Sizes everything for numChannels (>= 1) channels; called once, before any other call. */
    void configure (int numChannels, int blockSamples, int intervalSamples);

    /** Transposes the following output by 2^(semitones / 12); 0 gives exactly no transposition. */
    void setTransposeSemitones (float semitones) noexcept;

    int inputLatency() const noexcept;
    int outputLatency() const noexcept;

    /**
        Reads inputSamples (>= 0) samples from each of the configured channels of inputs and writes
        exactly outputSamples (>= 0) samples to each channel of outputs. Inputs and outputs must not
        overlap.
    */
    void process (const float* const* inputs, int inputSamples, float* const* outputs,
                  int outputSamples) noexcept;

private:
    struct BandState
    {
        std::complex<float> input;         // this block's analysis
        std::complex<float> previousInput; // the input one interval earlier
        std::complex<float> output;        // the synthesised value; carries the phase from block to block
        float inputEnergy = 0.0f;          // |input|^2
    };

    struct SpectralPeak
    {
        float inputBin = 0.0f;  // energy-weighted centre band of the peak in the input
        float outputBin = 0.0f; // where the peak appears in the output
    };

    struct MapPoint
    {
        float sourceBin = 0.0f; // fractional input band that an output band takes its value from
        float gradient = 0.0f;  // input bands spanned by one output band there
    };

    struct BandPrediction
    {
        float energy = 0.0f;       // the next block's old energy, too
        std::complex<float> value; // the input at the band's source position
    };

    void feedInput (const float* const* inputs, int& lastFed, int upToSample) noexcept;
    void clearBlockState() noexcept;
    void clearSpectralState() noexcept;

    void processBlockSpectra() noexcept;
    void smoothBandEnergy (int pass) noexcept;
    void locatePeaks() noexcept;
    void buildOutputMap() noexcept;

    // Block state (renderer thread).
    std::uint64_t samplesSinceBlock = ~std::uint64_t{ 0 };
    bool newSpectrum = false;
    bool reanalysePrevious = false;
    bool mappedFrequencies = false;
    float timeFactor = 0.0f;

    // Silence handling (renderer thread).
    std::int64_t silentSamples = 0;
    bool silenceResetPending = true;

    float transposeFactor = 1.0f;

    ResynthSTFT stft;
    std::vector<float> scratch; // one channel's input chunk on its way into the STFT

    int channels = 0;
    int bands = 0;
    // Input position of the last block start, counted from the start of the current call's input.
    int previousInputOffset = -1;
    std::vector<BandState> bandStates; // channels x bands, channel-major

    // Spectral working data, sized by configure.
    std::vector<SpectralPeak> peaks; // room for bands / 2
    std::vector<float> energy;
    std::vector<float> smoothedEnergy;
    std::vector<MapPoint> outputMap;
    std::vector<BandPrediction> predictions; // channels x bands, channel-major

    std::mt19937 random;
    float smoothingState = 0.0f;

    // Unit tests drive the spectral stages directly.
    friend struct ResynthEngineTestAccess;
};
