#include "resynth/ResynthEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace
{
// Below this summed squared input a call counts as silent.
constexpr float silenceFloor = 1e-15f;
// The floors of the spectral processing, relative to the block's loudest band energy R, so that
// material is processed alike at any level: energy divisors are floored at 1e-20 R, and a phase
// sum whose squared magnitude is at most (1e-10 R)^3 (a neighbourhood 100 dB below the loudest
// band) falls back to the band's own input.
constexpr float relativeEnergyFloor = 1e-20f;
constexpr float relativePhaseFloor = 1e-30f;
// Weight of the window products that stand for the frames before the stream began.
constexpr float resetProductWeight = 0.1f;
constexpr float lowestTimeFactor = 0.5f;
constexpr float twoPi = 6.2831855f;
constexpr float drawScale = 5.9604645e-8f; // 2^-24

using Complex = std::complex<float>;

// Plain complex products: std::complex's operator* also handles infinities, at a high price.
inline Complex mul (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// round (x) with halves upwards, for x >= 0: the truncation is the floor there.
inline int roundHalfUpNonNegative (float x) noexcept
{
    return static_cast<int> (x + 0.5f);
}
} // namespace

ResynthEngine::ResynthEngine (std::uint32_t seed)
    : random (seed)
{
}

void ResynthEngine::configure (int numChannels, int blockSamples, int intervalSamples)
{
    channels = numChannels;
    const auto channelCount = static_cast<std::uint64_t> (channels);
    stft.configure (channelCount, channelCount, static_cast<std::uint64_t> (blockSamples),
                    static_cast<std::uint64_t> (intervalSamples) + 1);
    stft.setInterval (static_cast<std::uint64_t> (intervalSamples));
    stft.reset (resetProductWeight);
    kernels = &ResynthKernels::forPath (corvane::simd::activePath());

    bands = static_cast<int> (stft.getBands());
    const auto bandCount = static_cast<std::size_t> (bands);
    rowStride = bandCount + 2 * rowGuard;
    bandRows.assign (channelCount * static_cast<std::size_t> (Row::count) * rowStride, 0.0f);
    coherenceRows.clear();
    for (int ch = 0; ch < channels; ++ch)
        coherenceRows.push_back (
            { row (ch, Row::outputRe), row (ch, Row::outputIm), row (ch, Row::predictedEnergy),
              row (ch, Row::predictedRe), row (ch, Row::predictedIm), row (ch, Row::nearRe),
              row (ch, Row::nearIm), row (ch, Row::farRe), row (ch, Row::farIm), row (ch, Row::nearAboveRe),
              row (ch, Row::nearAboveIm), row (ch, Row::farAboveRe), row (ch, Row::farAboveIm) });
    peaks.clear();
    peaks.reserve (bandCount / 2);
    energy.assign (bandCount, 0.0f);
    smoothedEnergy.assign (bandCount, 0.0f);
    outputMap.assign (bandCount, MapPoint{});
    turnRe.assign (bandCount, 1.0f);
    turnIm.assign (bandCount, 0.0f);
    const auto reads = static_cast<std::size_t> (Read::count) * bandCount;
    readPosition.assign (reads, 0.0f);
    readIndex.assign (reads, 0);
    readFrac.assign (reads, 0.0f);
    sourceGradient.assign (bandCount, 0.0f);
    nearDistance.assign (bandCount, 0.0f);
    aboveDistance.assign (bandCount, 0.0f);
    clearBlockState();
    scratch.assign (static_cast<std::size_t> (blockSamples + intervalSamples), 0.0f);

    // One interval's advance of band b's centre frequency, e^(i 2 pi interval (b + 1/2) / fftSize),
    // built band by band from the first one and one band's step: the same values in every block.
    const auto fftSize = static_cast<float> (stft.getFftSamples());
    const auto interval = static_cast<float> (stft.getDefaultInterval());
    stepAngle = ((1.5f / fftSize - 0.5f / fftSize) * interval) * twoPi;
    const Complex stepRotation{ std::cos (stepAngle), std::sin (stepAngle) };
    stepBackRe = stepRotation.real();
    stepBackIm = -stepRotation.imag();
    const float a = ((0.5f / fftSize) * interval) * twoPi;
    Complex rotation{ std::cos (a), std::sin (a) };
    rotationRe.resize (bandCount);
    rotationIm.resize (bandCount);
    for (std::size_t b = 0; b < bandCount; ++b)
    {
        rotationRe[b] = rotation.real();
        rotationIm[b] = rotation.imag();
        rotation = mul (rotation, stepRotation);
    }
}

void ResynthEngine::setTransposeSemitones (float semitones) noexcept
{
    const float octaves = semitones / 12.0f;
    transposeFactor = static_cast<float> (std::pow (2.0, static_cast<double> (octaves)));
}

int ResynthEngine::inputLatency() const noexcept
{
    return static_cast<int> (static_cast<std::int64_t> (stft.getBlockSamples()) - stft.getAnalysisOffset());
}

int ResynthEngine::outputLatency() const noexcept
{
    return static_cast<int> (stft.getSynthesisOffset());
}

void ResynthEngine::clearBandStates() noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        std::fill (row (ch, Row::inputRe) - rowGuard, row (ch, Row::stateRows) - rowGuard, 0.0f);
}

void ResynthEngine::clearSpectralState() noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        std::fill (row (ch, Row::inputRe) - rowGuard, row (ch, Row::predictedIm) - rowGuard + rowStride,
                   0.0f);
}

void ResynthEngine::clearBlockState() noexcept
{
    samplesSinceBlock = ~std::uint64_t{ 0 };
    newSpectrum = false;
    reanalysePrevious = false;
    mappedFrequencies = false;
    timeFactor = 0.0f;
}

void ResynthEngine::feedInput (const float* const* inputs, int& lastFed, int upToSample) noexcept
{
    // Only the newest block plus one interval can ever be analysed; older input is skipped.
    const auto limit = static_cast<int> (stft.getDefaultInterval() + stft.getBlockSamples());
    const int count = std::min (upToSample - lastFed, limit);
    for (int ch = 0; ch < channels && count > 0; ++ch)
    {
        std::memcpy (scratch.data(), inputs[ch] + (upToSample - count),
                     static_cast<std::size_t> (count) * sizeof (float));
        stft.writeInput (static_cast<std::uint64_t> (ch), 0, static_cast<std::uint64_t> (count),
                         scratch.data());
    }
    stft.moveInput (static_cast<std::uint64_t> (count));
    lastFed = upToSample;
}

void ResynthEngine::process (const float* const* inputs, int inputSamples, float* const* outputs,
                             int outputSamples) noexcept
{
    int lastFed = 0;
    const auto blockSamples = static_cast<std::int64_t> (stft.getBlockSamples());
    const std::uint64_t interval = stft.getDefaultInterval();

    // 1. Silence: after 2 blocks of silent input the input is passed through unchanged.
    float inputEnergy = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < inputSamples; ++i)
            inputEnergy += inputs[ch][i] * inputs[ch][i];

    if (inputEnergy < silenceFloor && silentSamples >= 2 * blockSamples)
    {
        if (silenceResetPending)
        {
            silenceResetPending = false;
            clearBlockState();
            clearBandStates();
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            if (inputSamples > 0)
            {
                // More output than input repeats the input cyclically.
                for (int i = 0; i < outputSamples; ++i)
                    outputs[ch][i] = inputs[ch][i % inputSamples];
            }
            else
            {
                std::fill (outputs[ch], outputs[ch] + outputSamples, 0.0f);
            }
        }
        feedInput (inputs, lastFed, inputSamples);
        return;
    }

    if (inputEnergy < silenceFloor)
    {
        silentSamples += inputSamples;
    }
    else
    {
        silenceResetPending = true;
        silentSamples = 0;
    }

    // 2. Output; a block starts every interval output samples.
    for (int o = 0; o < outputSamples;)
    {
        if (samplesSinceBlock >= interval)
        {
            samplesSinceBlock = 0;
            const int inputOffset =
                roundHalfUpNonNegative (static_cast<float> (o) * static_cast<float> (inputSamples) /
                                        static_cast<float> (outputSamples));
            const int inputInterval = inputOffset - previousInputOffset;
            previousInputOffset = inputOffset;
            feedInput (inputs, lastFed, inputOffset);

            newSpectrum = inputInterval > 0;
            mappedFrequencies = transposeFactor != 1.0f;
            reanalysePrevious = newSpectrum && std::abs (inputInterval - static_cast<int> (interval)) > 1;
            timeFactor = static_cast<float> (interval) / static_cast<float> (std::max (inputInterval, 1));

            if (reanalysePrevious)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    stft.analyse (static_cast<std::uint64_t> (ch), interval);
                    kernels->split (
                        reinterpret_cast<const float*> (stft.spectrum (static_cast<std::uint64_t> (ch))),
                        row (ch, Row::previousRe), row (ch, Row::previousIm), bands);
                }
            }
            if (newSpectrum)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    stft.analyse (static_cast<std::uint64_t> (ch), 0);
                    kernels->split (
                        reinterpret_cast<const float*> (stft.spectrum (static_cast<std::uint64_t> (ch))),
                        row (ch, Row::inputRe), row (ch, Row::inputIm), bands);
                }
            }

            processBlockSpectra();

            for (int ch = 0; ch < channels; ++ch)
            {
                kernels->join (row (ch, Row::outputRe), row (ch, Row::outputIm),
                               reinterpret_cast<float*> (stft.spectrum (static_cast<std::uint64_t> (ch))),
                               bands);
                stft.synthesise (static_cast<std::uint64_t> (ch));
            }
        }

        // The samples up to the next block start (or the end of the call) in one go.
        const auto run = static_cast<int> (
            std::min (static_cast<std::uint64_t> (outputSamples - o), interval - samplesSinceBlock));
        samplesSinceBlock += static_cast<std::uint64_t> (run);
        for (int ch = 0; ch < channels; ++ch)
            stft.readOutput (static_cast<std::uint64_t> (ch), 0, static_cast<std::uint64_t> (run),
                             outputs[ch] + o);
        stft.moveOutput (static_cast<std::uint64_t> (run));
        o += run;
    }

    // 3. The rest of the input, and block positions relative to the next call.
    feedInput (inputs, lastFed, inputSamples);
    previousInputOffset -= inputSamples;
}

// The spectral processing of a block: turns the analysed spectra of all channels into the spectra
// it synthesises, in five stages.
void ResynthEngine::processBlockSpectra() noexcept
{
    rotatePhases();
    const Level level = measureLevel();
    mapBands();
    predictBands (level);
    makeBandsCoherent (level);
    finishBlock (level);
}

// 1. Phase rotation by one interval's advance of each band's centre frequency: the outputs carry
// their phase on, and the previous input is brought to the time of this block's input.
void ResynthEngine::rotatePhases() noexcept
{
    if (!newSpectrum)
        return;
    for (int ch = 0; ch < channels; ++ch)
    {
        kernels->rotate (row (ch, Row::outputRe), row (ch, Row::outputIm), rotationRe.data(),
                         rotationIm.data(), bands);
        kernels->rotate (row (ch, Row::previousRe), row (ch, Row::previousIm), rotationRe.data(),
                         rotationIm.data(), bands);
    }
}

// 2a. Energies, and the level that the floors follow.
ResynthEngine::Level ResynthEngine::measureLevel() noexcept
{
    float loudestEnergy = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        loudestEnergy = kernels->energies (row (ch, Row::inputRe), row (ch, Row::inputIm),
                                           row (ch, Row::inputEnergy), bands, loudestEnergy);

    // The working scale: a power of two near 1 / sqrt (loudestEnergy), so that scaling by it is exact
    // and the products below keep the same precision at every level. (Energies beyond the float
    // range leave it at 1; such a block comes out non-finite and is caught in finishBlock.)
    int exponent = 0;
    if (loudestEnergy <= std::numeric_limits<float>::max())
        std::frexp (loudestEnergy, &exponent);
    Level level{};
    level.levelScale = std::ldexp (1.0f, -(exponent / 2));
    level.inverseLevelScale = std::ldexp (1.0f, exponent / 2);
    level.energyScale = level.levelScale * level.levelScale;
    // Stages 3 and 4 keep every band's output at the working scale and its prediction value at its
    // square, so that each phase term (an output times a value times an input) comes out at its
    // cube with no further product; the outputs are taken back in finishBlock.
    level.valueScale = level.energyScale;
    // The loudest energy at the working scale, in [0.25, 2) (0.25 for a block without energy, which
    // keeps the floors above 0).
    const float loudest = std::max (loudestEnergy * level.energyScale, 0.25f);
    level.scaledEnergyFloor = relativeEnergyFloor * loudest;
    level.phaseFloor = relativePhaseFloor * loudest * loudest * loudest;
    level.energyFloor = level.scaledEnergyFloor * level.inverseLevelScale * level.inverseLevelScale;
    return level;
}

// 2b. The map from output bands to input positions: peaks moved by the transpose factor, or the
// identity.
void ResynthEngine::mapBands() noexcept
{
    if (mappedFrequencies)
    {
        smoothBandEnergy (0);
        smoothBandEnergy (1);
        smoothBandEnergy (2);
        locatePeaks();
        buildOutputMap();
    }
    else
    {
        for (int b = 0; b < bands; ++b)
            outputMap[static_cast<std::size_t> (b)] = { static_cast<float> (b), 1.0f };
    }
}

// 3. Predictions: each band's output advances by the input's phase change at its source. With the
// output rotated by its own band's advance and the previous input read rotated by exactly its
// source position's advance, a band whose source lies delta bands below it gains delta bands' worth
// of frequency: a peak moved by the map sounds at its new frequency.
//
// The previous input at a fractional source: every band of it was rotated by one interval's advance
// of its own centre frequency, one band's step apart. Interpolating two such values directly would
// weigh the two rotations by the bands' values, so the advance read at the position would land
// anywhere between its neighbours' advances (beyond them where the two differ in sign), not at its
// own frequency's. The upper neighbour is therefore turned back by one step, the two are
// interpolated at the lower one's rotation, and the result is turned on by the fraction of a step
// at the position: exactly the advance of the position's own frequency, whatever the neighbours'
// magnitudes. Without transposition the previous input is read by plain interpolation.
void ResynthEngine::predictBands (const Level& level) noexcept
{
    const auto n = static_cast<std::size_t> (bands);
    float* const source = readPosition.data() + static_cast<std::size_t> (Read::source) * n;
    for (std::size_t b = 0; b < n; ++b)
    {
        source[b] = outputMap[b].sourceBin;
        sourceGradient[b] = std::max (outputMap[b].gradient, 0.0f);
    }
    const ResynthKernels::Positions at = positions (Read::source);
    kernels->locate (source, at, bands, bands);

    const bool rotateAtSource = newSpectrum && mappedFrequencies;
    if (rotateAtSource)
    {
        // Once per band for all channels. The library's functions and no cheaper approximation: the
        // output answers a rounding difference here with differences up to -40 dB in places.
        for (std::size_t b = 0; b < n; ++b)
        {
            const float angle = stepAngle * at.frac[b];
            turnRe[b] = std::cos (angle);
            turnIm[b] = std::sin (angle);
        }
    }

    const ResynthKernels::PredictionSources sources{ at.index,
                                                     at.frac,
                                                     sourceGradient.data(),
                                                     rotateAtSource ? turnRe.data() : nullptr,
                                                     rotateAtSource ? turnIm.data() : nullptr,
                                                     stepBackRe,
                                                     stepBackIm,
                                                     level.valueScale,
                                                     level.levelScale,
                                                     level.energyFloor };
    for (int ch = 0; ch < channels; ++ch)
    {
        const ResynthKernels::PredictionRows rows{ row (ch, Row::inputRe),     row (ch, Row::inputIm),
                                                   row (ch, Row::previousRe),  row (ch, Row::previousIm),
                                                   row (ch, Row::inputEnergy), row (ch, Row::outputRe),
                                                   row (ch, Row::outputIm),    row (ch, Row::predictedEnergy),
                                                   row (ch, Row::predictedRe), row (ch, Row::predictedIm) };
        kernels->predictBands (rows, sources, bands);
    }
}

// 4a. Where stage 4 reads the input of a band's neighbourhood: a distance d below the source of the
// band itself (and longStep x d below it), and below the sources of the bands one and one long step
// above it. Above a time factor of 2 each band draws its distances from [4 - T, T): first the one
// below (bands above 0), then the one above (bands below the last), in band order.
void ResynthEngine::placeNeighbourReads (float t, bool randomised, int longStep) noexcept
{
    const auto n = static_cast<std::size_t> (bands);
    const auto L = static_cast<std::size_t> (longStep);
    const auto longFactor = static_cast<float> (longStep);
    const float* const source = readPosition.data() + static_cast<std::size_t> (Read::source) * n;
    float* const near = readPosition.data() + static_cast<std::size_t> (Read::near) * n;
    float* const far = readPosition.data() + static_cast<std::size_t> (Read::far) * n;

    if (!randomised)
    {
        for (std::size_t b = 0; b < n; ++b)
        {
            near[b] = source[b] - t;
            far[b] = source[b] - longFactor * t;
        }
        kernels->locate (near, positions (Read::near), bands, bands);
        kernels->locate (far, positions (Read::far), bands, bands);
        return;
    }

    const float lowest = 4.0f - t;
    const auto draw = [this, t, lowest]() noexcept
    {
        const std::uint32_t x = static_cast<std::uint32_t> (random());
        const float u = static_cast<float> (x >> 8) * drawScale;
        return u * (t - lowest) + lowest;
    };
    for (std::size_t b = 0; b < n; ++b)
    {
        if (b > 0)
            nearDistance[b] = draw();
        if (b + 1 < n)
            aboveDistance[b] = draw();
    }

    float* const nearAbove = readPosition.data() + static_cast<std::size_t> (Read::nearAbove) * n;
    float* const farAbove = readPosition.data() + static_cast<std::size_t> (Read::farAbove) * n;
    for (std::size_t b = 0; b < n; ++b)
    {
        near[b] = source[b] - nearDistance[b];
        far[b] = source[b] - longFactor * nearDistance[b];
    }
    for (std::size_t b = 0; b + 1 < n; ++b)
        nearAbove[b] = source[b + 1] - aboveDistance[b];
    for (std::size_t b = 0; b + L < n; ++b)
        farAbove[b] = source[b + L] - longFactor * aboveDistance[b];
    kernels->locate (near, positions (Read::near), bands, bands);
    kernels->locate (far, positions (Read::far), bands, bands);
    kernels->locate (nearAbove, positions (Read::nearAbove), bands - 1, bands);
    kernels->locate (farAbove, positions (Read::farAbove), bands - longStep, bands);
}

// 4b. Every channel's terms of the phase sums, before any band's new output exists: from the bands
// below, value x conj (input there), to be multiplied by the new outputs below in 4c; from the bands
// above, their stage-3 output x conj (their value x conj (input there)). Without random distances a
// band's terms from above are its upper neighbours' terms from below.
void ResynthEngine::computeNeighbourTerms (bool randomised, int longStep) noexcept
{
    const int n = bands;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* valueRe = row (ch, Row::predictedRe);
        const float* valueIm = row (ch, Row::predictedIm);
        const float* inRe = row (ch, Row::inputRe);
        const float* inIm = row (ch, Row::inputIm);
        const float* outRe = row (ch, Row::outputRe);
        const float* outIm = row (ch, Row::outputIm);
        float* nearRe = row (ch, Row::nearRe);
        float* nearIm = row (ch, Row::nearIm);
        float* farRe = row (ch, Row::farRe);
        float* farIm = row (ch, Row::farIm);
        float* nearAboveRe = row (ch, Row::nearAboveRe);
        float* nearAboveIm = row (ch, Row::nearAboveIm);
        float* farAboveRe = row (ch, Row::farAboveRe);
        float* farAboveIm = row (ch, Row::farAboveIm);

        kernels->sourceTerms (valueRe, valueIm, inRe, inIm, positions (Read::near), nearRe, nearIm, n);
        kernels->sourceTerms (valueRe, valueIm, inRe, inIm, positions (Read::far), farRe, farIm, n);
        if (randomised)
        {
            kernels->sourceTerms (valueRe + 1, valueIm + 1, inRe, inIm, positions (Read::nearAbove),
                                  nearAboveRe, nearAboveIm, n - 1);
            kernels->conjugateProducts (outRe + 1, outIm + 1, nearAboveRe, nearAboveIm, nearAboveRe,
                                        nearAboveIm, n - 1);
            kernels->sourceTerms (valueRe + longStep, valueIm + longStep, inRe, inIm,
                                  positions (Read::farAbove), farAboveRe, farAboveIm, n - longStep);
            kernels->conjugateProducts (outRe + longStep, outIm + longStep, farAboveRe, farAboveIm,
                                        farAboveRe, farAboveIm, n - longStep);
        }
        else
        {
            kernels->conjugateProducts (outRe + 1, outIm + 1, nearRe + 1, nearIm + 1, nearAboveRe,
                                        nearAboveIm, n - 1);
            kernels->conjugateProducts (outRe + longStep, outIm + longStep, farRe + longStep,
                                        farIm + longStep, farAboveRe, farAboveIm, n - longStep);
        }
    }
}

// 4. Vertical coherence, band by band in ascending order, decided by the loudest channel of each
// band: the band's phase is predicted from the new outputs one step and one long step below it and
// from the stage-3 outputs one step and one long step above it; its magnitude is its predicted
// energy's. The other channels keep their own offset from the leading channel's value. Each band
// needs the new output of the band below, so this loop runs band after band; everything that does
// not depend on it is computed before (4a, 4b).
void ResynthEngine::makeBandsCoherent (const Level& level) noexcept
{
    const int n = bands;
    const auto fftSize = static_cast<float> (stft.getFftSamples());
    const auto interval = static_cast<float> (stft.getDefaultInterval());
    const float t = std::max (timeFactor, lowestTimeFactor);
    const bool randomised = t > 2.0f;
    const int longStep = roundHalfUpNonNegative (fftSize / interval);

    placeNeighbourReads (t, randomised, longStep);
    computeNeighbourTerms (randomised, longStep);

    if (channels == 1)
    {
        makeMonoBandsCoherent (level, longStep);
        return;
    }

    const float energyScale = level.energyScale, inverseLevelScale = level.inverseLevelScale;
    const float phaseFloor = level.phaseFloor, scaledEnergyFloor = level.scaledEnergyFloor;
    const CoherenceRows* const rows = coherenceRows.data();
    for (int b = 0; b < n; ++b)
    {
        int lead = 0;
        float leadEnergy = rows[0].energy[b];
        for (int ch = 1; ch < channels; ++ch)
        {
            const float e = rows[ch].energy[b];
            if (e > leadEnergy)
            {
                leadEnergy = e;
                lead = ch;
            }
        }

        const CoherenceRows& r = rows[lead];
        const Complex own{ r.valueRe[b], r.valueIm[b] };
        // The sum starts with its first term rather than at 0 + that term: the two differ only in
        // the sign of a zero, and a sum of zeros takes the fallback below anyway.
        Complex phase{};
        if (b > 0)
        {
            phase = mul ({ r.outputRe[b - 1], r.outputIm[b - 1] }, { r.nearRe[b], r.nearIm[b] });
            if (b >= longStep)
                phase +=
                    mul ({ r.outputRe[b - longStep], r.outputIm[b - longStep] }, { r.farRe[b], r.farIm[b] });
        }
        if (b < n - 1)
        {
            phase += Complex{ r.nearAboveRe[b], r.nearAboveIm[b] };
            if (b < n - longStep)
                phase += Complex{ r.farAboveRe[b], r.farAboveIm[b] };
        }

        // A fallback and the other channels take the band's own value at the working scale.
        float magnitude2 = phase.real() * phase.real() + phase.imag() * phase.imag();
        if (magnitude2 <= phaseFloor)
        {
            phase = { own.real() * inverseLevelScale, own.imag() * inverseLevelScale };
            magnitude2 = phase.real() * phase.real() + phase.imag() * phase.imag() + scaledEnergyFloor;
        }
        const float leadFactor = std::sqrt (leadEnergy * energyScale / magnitude2);
        const Complex leadOutput{ phase.real() * leadFactor, phase.imag() * leadFactor };
        r.outputRe[b] = leadOutput.real();
        r.outputIm[b] = leadOutput.imag();

        const Complex ownValue{ own.real() * inverseLevelScale, own.imag() * inverseLevelScale };
        for (int ch = 0; ch < channels; ++ch)
        {
            if (ch == lead)
                continue;
            const CoherenceRows& other = rows[ch];
            const Complex otherValue{ other.valueRe[b] * inverseLevelScale,
                                      other.valueIm[b] * inverseLevelScale };
            // leadOutput x (otherValue x conj (ownValue))
            const Complex offset{ otherValue.real() * ownValue.real() + otherValue.imag() * ownValue.imag(),
                                  otherValue.imag() * ownValue.real() - otherValue.real() * ownValue.imag() };
            Complex q = mul (leadOutput, offset);
            float q2 = q.real() * q.real() + q.imag() * q.imag();
            if (q2 <= phaseFloor)
            {
                q = otherValue;
                q2 = q.real() * q.real() + q.imag() * q.imag() + scaledEnergyFloor;
            }
            const float factor = std::sqrt (other.energy[b] * energyScale / q2);
            other.outputRe[b] = q.real() * factor;
            other.outputIm[b] = q.imag() * factor;
        }
    }
}

// 4c for a single channel, which leads every band: the same steps, with the output of the band
// below carried in registers. The chain from one band's output to the next band's (a complex
// product, three sums, a division and a square root) sets the pace of the whole stage.
void ResynthEngine::makeMonoBandsCoherent (const Level& level, int longStep) noexcept
{
    const int n = bands;
    const float energyScale = level.energyScale, inverseLevelScale = level.inverseLevelScale;
    const float phaseFloor = level.phaseFloor, scaledEnergyFloor = level.scaledEnergyFloor;
    // The rows in locals: stores through the output rows could otherwise be taken to change them.
    const CoherenceRows& r = coherenceRows.front();
    float* const outputRe = r.outputRe;
    float* const outputIm = r.outputIm;
    const float *const predictedEnergy = r.energy, *const valueRe = r.valueRe, *const valueIm = r.valueIm;
    const float *const nearRe = r.nearRe, *const nearIm = r.nearIm, *const farRe = r.farRe,
                       *const farIm = r.farIm;
    const float *const nearAboveRe = r.nearAboveRe, *const nearAboveIm = r.nearAboveIm;
    const float *const farAboveRe = r.farAboveRe, *const farAboveIm = r.farAboveIm;
    Complex below{};
    for (int b = 0; b < n; ++b)
    {
        Complex phase{};
        if (b > 0)
        {
            phase = mul (below, { nearRe[b], nearIm[b] });
            if (b >= longStep)
                phase += mul ({ outputRe[b - longStep], outputIm[b - longStep] }, { farRe[b], farIm[b] });
        }
        if (b < n - 1)
        {
            phase += Complex{ nearAboveRe[b], nearAboveIm[b] };
            if (b < n - longStep)
                phase += Complex{ farAboveRe[b], farAboveIm[b] };
        }

        float magnitude2 = phase.real() * phase.real() + phase.imag() * phase.imag();
        if (magnitude2 <= phaseFloor)
        {
            phase = { valueRe[b] * inverseLevelScale, valueIm[b] * inverseLevelScale };
            magnitude2 = phase.real() * phase.real() + phase.imag() * phase.imag() + scaledEnergyFloor;
        }
        const float factor = std::sqrt (predictedEnergy[b] * energyScale / magnitude2);
        below = { phase.real() * factor, phase.imag() * factor };
        outputRe[b] = below.real();
        outputIm[b] = below.imag();
    }
}

// 5. The outputs back from the working scale: exactly the values the same sums give unscaled. With
// it: the next block without new input measures its phase advance against this block's input.
void ResynthEngine::finishBlock (const Level& level) noexcept
{
    const auto n = static_cast<std::size_t> (bands);
    int notFinite = 0;
    for (int ch = 0; ch < channels; ++ch)
    {
        notFinite += kernels->scaleAndCount (row (ch, Row::outputRe), row (ch, Row::outputIm),
                                             level.inverseLevelScale, bands);
        if (newSpectrum)
        {
            std::memcpy (row (ch, Row::previousRe), row (ch, Row::inputRe), n * sizeof (float));
            std::memcpy (row (ch, Row::previousIm), row (ch, Row::inputIm), n * sizeof (float));
        }
    }

    if (notFinite > 0)
    {
        // Non-finite input was analysed, or products went beyond the float range: synthesise
        // silence and start every band's phase memory afresh, as after a silent stretch.
        clearSpectralState();
    }
}

void ResynthEngine::smoothBandEnergy (int pass) noexcept
{
    const auto bandCount = static_cast<std::size_t> (bands);
    if (pass == 0)
    {
        std::fill (energy.begin(), energy.end(), 0.0f);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* inputEnergy = row (ch, Row::inputEnergy);
            for (std::size_t b = 0; b < bandCount; ++b)
                energy[b] += inputEnergy[b];
        }
        smoothedEnergy = energy;
        smoothingState = 0.0f;
        return;
    }

    // A one-pole filter run down and up the spectrum; its state carries over between passes.
    const float ratio =
        static_cast<float> (stft.getFftSamples()) / static_cast<float> (stft.getDefaultInterval());
    const float slew = 1.0f / (1.0f + 0.5f * ratio);
    float s = smoothingState;
    for (std::size_t b = bandCount; b-- > 0;)
    {
        s += (smoothedEnergy[b] - s) * slew;
        smoothedEnergy[b] = s;
    }
    for (std::size_t b = 0; b < bandCount; ++b)
    {
        s += (smoothedEnergy[b] - s) * slew;
        smoothedEnergy[b] = s;
    }
    smoothingState = s;
}

void ResynthEngine::locatePeaks() noexcept
{
    peaks.clear();
    const auto fftSize = static_cast<float> (stft.getFftSamples());
    int b = 0;
    while (b < bands)
    {
        if (energy[static_cast<std::size_t> (b)] > smoothedEnergy[static_cast<std::size_t> (b)])
        {
            // A peak is a run of bands above the smoothed energy; its centre is energy-weighted.
            float sumEnergy = 0.0f, sumBandEnergy = 0.0f;
            while (b < bands &&
                   energy[static_cast<std::size_t> (b)] > smoothedEnergy[static_cast<std::size_t> (b)])
            {
                sumEnergy += energy[static_cast<std::size_t> (b)];
                sumBandEnergy += static_cast<float> (b) * energy[static_cast<std::size_t> (b)];
                ++b;
            }
            const float inputBin = sumBandEnergy / sumEnergy;
            const float frequency = (inputBin + 0.5f) / fftSize;
            const float outputBin = (frequency * transposeFactor) * fftSize - 0.5f;
            // Runs are separated by at least one band, so the reserved room always suffices.
            if (peaks.size() < peaks.capacity())
                peaks.push_back ({ inputBin, outputBin });
        }
        b += 1;
    }
}

void ResynthEngine::buildOutputMap() noexcept
{
    const int n = bands;
    if (peaks.empty())
    {
        for (int b = 0; b < n; ++b)
            outputMap[static_cast<std::size_t> (b)] = { static_cast<float> (b), 1.0f };
        return;
    }

    const SpectralPeak first = peaks.front();
    const SpectralPeak last = peaks.back();
    // Peak positions far outside the spectrum (extreme transpositions) or not a number (energies
    // beyond the float range, whose block is silenced later) are clamped before the conversion to
    // int; inside the spectrum this changes nothing.
    const float limit = static_cast<float> (n + 1);
    const auto clampBin = [limit] (float x) { return x > limit ? limit : (x >= -1.0f ? x : -1.0f); };
    const auto ceilToInt = [clampBin] (float x) { return static_cast<int> (std::ceil (clampBin (x))); };

    // Below the first peak: that peak's constant offset.
    for (int b = 0; b < std::min (n, ceilToInt (first.outputBin)); ++b)
        outputMap[static_cast<std::size_t> (b)] = {
            static_cast<float> (b) + (first.inputBin - first.outputBin), 1.0f
        };

    // Between peaks: the offset moves smoothly (a cubic ease) from one peak's offset to the next.
    for (std::size_t i = 0; i + 1 < peaks.size(); ++i)
    {
        const SpectralPeak a = peaks[i];
        const SpectralPeak next = peaks[i + 1];
        const float rangeScale = 1.0f / (next.outputBin - a.outputBin);
        const float offset = a.inputBin - a.outputBin;
        const float change = (next.inputBin - next.outputBin) - offset;
        const int end = std::min (n, ceilToInt (next.outputBin));
        for (int b = std::max (0, ceilToInt (a.outputBin)); b < end; ++b)
        {
            const float r = (static_cast<float> (b) - a.outputBin) * rangeScale;
            const float sourceBin = static_cast<float> (b) + offset + change * (3.0f - 2.0f * r) * r * r;
            const float gradient = 1.0f + (1.0f - r) * 6.0f * r * change * rangeScale;
            outputMap[static_cast<std::size_t> (b)] = { sourceBin, gradient };
        }
    }

    // From the last peak on: its constant offset. This starts at the integer part of its output
    // position, so the band just below a fractional position takes the constant offset too.
    for (int b = std::max (0, static_cast<int> (clampBin (last.outputBin))); b < n; ++b)
        outputMap[static_cast<std::size_t> (b)] = { static_cast<float> (b) + (last.inputBin - last.outputBin),
                                                    1.0f };
}
