#pragma once

#include "resynth/ResynthKernels.h"
#include "resynth/ResynthSTFT.h"

#include <cstddef>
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

    // Every channel's band state as rows of floats (a structure of arrays): per channel and band
    // the input of this block's analysis, the input one interval earlier, the synthesised value
    // (it carries the phase from block to block), |input|^2, and the prediction of stage 3 (the
    // energy and value read at the band's source position; the energy is the next block's old
    // energy). Complex values have a real and an imaginary row.
    enum class Row
    {
        inputRe,
        inputIm,
        previousRe,
        previousIm,
        outputRe,
        outputIm,
        inputEnergy,
        predictedEnergy,
        predictedRe,
        predictedIm,
        stateRows = predictedEnergy, // the rows before this one are the band state proper
        // Stage 4's terms from the band's neighbours: value x conj (input at the source position
        // one distance below), the same one long step below, and the terms of the bands above.
        nearRe = predictedIm + 1,
        nearIm,
        farRe,
        farIm,
        nearAboveRe,
        nearAboveIm,
        farAboveRe,
        farAboveIm,
        count
    };

    // Positions read by fractional reads, shared by all channels: the map's sources and the four
    // neighbour positions of stage 4.
    enum class Read
    {
        source,
        near,
        far,
        nearAbove,
        farAbove,
        count
    };

    // The block's working scale and the floors relative to its loudest band (see measureLevel).
    struct Level
    {
        float levelScale, inverseLevelScale, energyScale, valueScale;
        float scaledEnergyFloor, phaseFloor, energyFloor;
    };

    // The rows of one channel that stage 4's band-by-band loop reads and writes.
    struct CoherenceRows
    {
        float* outputRe;
        float* outputIm;
        const float* energy;
        const float* valueRe;
        const float* valueIm;
        const float* nearRe;
        const float* nearIm;
        const float* farRe;
        const float* farIm;
        const float* nearAboveRe;
        const float* nearAboveIm;
        const float* farAboveRe;
        const float* farAboveIm;
    };

    float* row (int channel, Row r) noexcept
    {
        return bandRows.data() + rowGuard +
               (static_cast<std::size_t> (channel) * static_cast<std::size_t> (Row::count) +
                static_cast<std::size_t> (r)) *
                   rowStride;
    }
    ResynthKernels::Positions positions (Read r) noexcept
    {
        const std::size_t offset = static_cast<std::size_t> (r) * static_cast<std::size_t> (bands);
        return { readIndex.data() + offset, readFrac.data() + offset };
    }

    void feedInput (const float* const* inputs, int& lastFed, int upToSample) noexcept;
    void clearBlockState() noexcept;
    void clearBandStates() noexcept;    // the band state rows (the silence reset)
    void clearSpectralState() noexcept; // the band state and prediction rows (after bad input)

    // The spectral processing of a block and its stages, in the order they run.
    void processBlockSpectra() noexcept;
    void rotatePhases() noexcept;
    Level measureLevel() noexcept;
    void mapBands() noexcept;
    void smoothBandEnergy (int pass) noexcept;
    void locatePeaks() noexcept;
    void buildOutputMap() noexcept;
    void predictBands (const Level& level) noexcept;
    void placeNeighbourReads (float t, bool randomised, int longStep) noexcept;
    void computeNeighbourTerms (bool randomised, int longStep) noexcept;
    void makeBandsCoherent (const Level& level) noexcept;
    void makeMonoBandsCoherent (const Level& level, int longStep) noexcept;
    void finishBlock (const Level& level) noexcept;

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

    // The band rows: channels x Row::count rows of rowStride floats, band 0 of each rowGuard floats
    // in; the guard bands stay 0, so fractional reads outside the spectrum read 0.
    static constexpr int rowGuard = 8;
    std::size_t rowStride = 0;
    std::vector<float> bandRows;
    std::vector<CoherenceRows> coherenceRows; // per channel, into bandRows

    // The loops of the stages, for the path chosen when configured.
    const ResynthKernels* kernels = nullptr;

    // Spectral working data, sized by configure.
    std::vector<SpectralPeak> peaks; // room for bands / 2
    std::vector<float> energy;
    std::vector<float> smoothedEnergy;
    std::vector<MapPoint> outputMap;
    // Per band: one interval's advance of its centre frequency (stage 1), and e^(i step x frac) of
    // its source position (stage 3 with transposition).
    std::vector<float> rotationRe, rotationIm, turnRe, turnIm;
    // Per band: positions of the fractional reads (Read::count x bands) and where they fall.
    std::vector<float> readPosition;
    std::vector<int> readIndex;
    std::vector<float> readFrac;
    std::vector<float> sourceGradient;              // max (map gradient, 0)
    std::vector<float> nearDistance, aboveDistance; // stage 4's distances below and above each band
    // One interval's advance of a band's centre frequency grows by stepAngle from band to band.
    float stepAngle = 0.0f;
    float stepBackRe = 1.0f, stepBackIm = 0.0f; // e^(-i stepAngle)

    std::mt19937 random;
    float smoothingState = 0.0f;

    // Unit tests drive the spectral stages directly.
    friend struct ResynthEngineTestAccess;
};
