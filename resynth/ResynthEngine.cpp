#include "resynth/ResynthEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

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

// a * conj (b)
inline Complex mulConj (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

inline float norm2 (Complex a) noexcept
{
    return a.real() * a.real() + a.imag() * a.imag();
}

inline Complex scale (Complex a, float s) noexcept
{
    return { a.real() * s, a.imag() * s };
}

inline int roundHalfUp (float x) noexcept
{
    return static_cast<int> (std::floor (x + 0.5f));
}

// A fractional band position: the lower neighbour's band and the fraction of the way to the upper
// one. `inside` is set when both neighbours lie in the spectrum, the common case.
struct BandPosition
{
    int index;
    float frac;
    bool inside;
};

inline BandPosition locateBand (float x, int bandCount) noexcept
{
    float low = std::floor (x);
    const float frac = x - low;
    if (low >= 0.0f && low < static_cast<float> (bandCount - 1))
        return { static_cast<int> (low), frac, true };
    // Far outside the spectrum both neighbours read 0 anyway; the clamp keeps the conversion defined.
    if (!(low >= -2.0f))
        low = -2.0f;
    if (low > static_cast<float> (bandCount))
        low = static_cast<float> (bandCount);
    return { static_cast<int> (low), frac, false };
}

// One field of a channel's band states at the two neighbours of a position; bands outside the
// spectrum read as 0.
template <typename States, typename Field>
inline auto neighbours (const States* states, int bandCount, Field field, BandPosition p) noexcept
{
    using Value = std::decay_t<decltype (states[0].*field)>;
    if (p.inside)
        return std::pair<Value, Value>{ states[p.index].*field, states[p.index + 1].*field };
    const int upper = p.index + 1;
    return std::pair<Value, Value>{ p.index >= 0 && p.index < bandCount ? states[p.index].*field : Value{},
                                    upper >= 0 && upper < bandCount ? states[upper].*field : Value{} };
}

// Linear interpolation of one field of a channel's band states at a fractional band.
template <typename States, typename Field>
inline auto fractionalRead (const States* states, int bandCount, Field field, BandPosition p) noexcept
{
    const auto [a, b] = neighbours (states, bandCount, field, p);
    return a + (b - a) * p.frac;
}

template <typename States, typename Field>
inline auto fractionalRead (const States* states, int bandCount, Field field, float x) noexcept
{
    return fractionalRead (states, bandCount, field, locateBand (x, bandCount));
}

// The rotated previous input at a fractional band. Every band of the previous input was rotated by
// one interval's advance of its own centre frequency, one band's step (stepBack's angle) apart.
// Interpolating two such values directly would weigh the two rotations by the bands' values, so the
// advance read at the position would land anywhere between its neighbours' advances (beyond them
// where the two differ in sign), not at its own frequency's. The upper neighbour is therefore
// turned back by one step, the two are interpolated at the lower one's rotation, and the result is
// turned on by the fraction of a step at the position (fractionRotation): exactly the advance of
// the position's own frequency, whatever the neighbours' magnitudes.
template <typename States>
inline Complex rotatedPreviousRead (const States* states, int bandCount, BandPosition p, Complex stepBack,
                                    Complex fractionRotation) noexcept
{
    const auto [lower, upper] = neighbours (states, bandCount, &States::previousInput, p);
    return mul (lower + (mul (upper, stepBack) - lower) * p.frac, fractionRotation);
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

    bands = static_cast<int> (stft.getBands());
    const auto bandCount = static_cast<std::size_t> (bands);
    bandStates.assign (channelCount * bandCount, BandState{});
    peaks.clear();
    peaks.reserve (bandCount / 2);
    energy.assign (bandCount, 0.0f);
    smoothedEnergy.assign (bandCount, 0.0f);
    outputMap.assign (bandCount, MapPoint{});
    predictions.assign (channelCount * bandCount, BandPrediction{});
    clearBlockState();
    scratch.assign (static_cast<std::size_t> (blockSamples + intervalSamples), 0.0f);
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

void ResynthEngine::clearSpectralState() noexcept
{
    std::fill (bandStates.begin(), bandStates.end(), BandState{});
    std::fill (predictions.begin(), predictions.end(), BandPrediction{});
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
            std::fill (bandStates.begin(), bandStates.end(), BandState{});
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

    // 2. Output sample by sample; a block starts every interval output samples.
    for (int o = 0; o < outputSamples; ++o)
    {
        if (samplesSinceBlock >= interval)
        {
            samplesSinceBlock = 0;
            const int inputOffset = roundHalfUp (static_cast<float> (o) * static_cast<float> (inputSamples) /
                                                 static_cast<float> (outputSamples));
            const int inputInterval = inputOffset - previousInputOffset;
            previousInputOffset = inputOffset;
            feedInput (inputs, lastFed, inputOffset);

            newSpectrum = inputInterval > 0;
            mappedFrequencies = transposeFactor != 1.0f;
            reanalysePrevious = newSpectrum && std::abs (inputInterval - static_cast<int> (interval)) > 1;
            timeFactor = static_cast<float> (interval) / static_cast<float> (std::max (inputInterval, 1));

            const auto bandCount = static_cast<std::size_t> (bands);
            if (reanalysePrevious)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    stft.analyse (static_cast<std::uint64_t> (ch), interval);
                    const Complex* spectrum = stft.spectrum (static_cast<std::uint64_t> (ch));
                    BandState* states = bandStates.data() + static_cast<std::size_t> (ch) * bandCount;
                    for (std::size_t b = 0; b < bandCount; ++b)
                        states[b].previousInput = spectrum[b];
                }
            }
            if (newSpectrum)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    stft.analyse (static_cast<std::uint64_t> (ch), 0);
                    const Complex* spectrum = stft.spectrum (static_cast<std::uint64_t> (ch));
                    BandState* states = bandStates.data() + static_cast<std::size_t> (ch) * bandCount;
                    for (std::size_t b = 0; b < bandCount; ++b)
                        states[b].input = spectrum[b];
                }
            }

            processBlockSpectra();

            for (int ch = 0; ch < channels; ++ch)
            {
                Complex* spectrum = stft.spectrum (static_cast<std::uint64_t> (ch));
                const BandState* states = bandStates.data() + static_cast<std::size_t> (ch) * bandCount;
                for (std::size_t b = 0; b < bandCount; ++b)
                    spectrum[b] = states[b].output;
                stft.synthesise (static_cast<std::uint64_t> (ch));
            }
        }

        samplesSinceBlock += 1;
        for (int ch = 0; ch < channels; ++ch)
            stft.readOutput (static_cast<std::uint64_t> (ch), 0, 1, outputs[ch] + o);
        stft.moveOutput (1);
    }

    // 3. The rest of the input, and block positions relative to the next call.
    feedInput (inputs, lastFed, inputSamples);
    previousInputOffset -= inputSamples;
}

void ResynthEngine::processBlockSpectra() noexcept
{
    const int n = bands;
    const auto bandCount = static_cast<std::size_t> (n);
    const auto fftSize = static_cast<float> (stft.getFftSamples());
    const auto interval = static_cast<float> (stft.getDefaultInterval());

    const float t = std::max (timeFactor, lowestTimeFactor);
    const bool randomised = t > 2.0f;
    const int longStep = roundHalfUp (fftSize / interval);
    const float lowest = 4.0f - t;
    // Above a time factor of 2 the prediction distances are drawn from [4 - T, T).
    auto distance = [this, t, lowest, randomised]() noexcept
    {
        if (!randomised)
            return t;
        const std::uint32_t x = static_cast<std::uint32_t> (random());
        const float u = static_cast<float> (x >> 8) * drawScale;
        return u * (t - lowest) + lowest;
    };

    // One interval's advance of a band's centre frequency grows by this angle from band to band.
    const float stepAngle = ((1.5f / fftSize - 0.5f / fftSize) * interval) * twoPi;
    const Complex stepRotation{ std::cos (stepAngle), std::sin (stepAngle) };

    // 1. Phase rotation by one interval's advance of each band's centre frequency.
    if (newSpectrum)
    {
        const float a = ((0.5f / fftSize) * interval) * twoPi;
        const Complex firstRotation{ std::cos (a), std::sin (a) };
        for (int ch = 0; ch < channels; ++ch)
        {
            BandState* states = bandStates.data() + static_cast<std::size_t> (ch) * bandCount;
            Complex rotation = firstRotation;
            for (int b = 0; b < n; ++b)
            {
                states[b].output = mul (states[b].output, rotation);
                states[b].previousInput = mul (states[b].previousInput, rotation);
                rotation = mul (rotation, stepRotation);
            }
        }
    }

    // 2. Energies, the level that the floors follow, and the map from output bands to input
    // positions.
    float loudestEnergy = 0.0f;
    for (auto& state : bandStates)
    {
        state.inputEnergy = norm2 (state.input);
        loudestEnergy = std::max (loudestEnergy, state.inputEnergy); // passes over NaN
    }

    // The working scale: a power of two near 1 / sqrt (loudestEnergy), so that scaling by it is exact
    // and the products below keep the same precision at every level. (Energies beyond the float
    // range leave it at 1; such a block comes out non-finite and is caught below.)
    int exponent = 0;
    if (loudestEnergy <= std::numeric_limits<float>::max())
        std::frexp (loudestEnergy, &exponent);
    const float levelScale = std::ldexp (1.0f, -(exponent / 2));
    const float inverseLevelScale = std::ldexp (1.0f, exponent / 2);
    const float energyScale = levelScale * levelScale;
    // Stages 3 and 4 keep every band's output at the working scale and its prediction value at its
    // square, so that each phase term (an output times a value times an input) comes out at its
    // cube with no further product; the outputs are taken back at the end of stage 4.
    const float valueScale = energyScale;
    // The loudest energy at the working scale, in [0.25, 2) (0.25 for a block without energy, which
    // keeps the floors above 0).
    const float loudest = std::max (loudestEnergy * energyScale, 0.25f);
    const float scaledEnergyFloor = relativeEnergyFloor * loudest;
    const float phaseFloor = relativePhaseFloor * loudest * loudest * loudest;
    const float energyFloor = scaledEnergyFloor * inverseLevelScale * inverseLevelScale;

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
        for (int b = 0; b < n; ++b)
            outputMap[static_cast<std::size_t> (b)] = { static_cast<float> (b), 1.0f };
    }

    // 3. Predictions: each band's output advances by the input's phase change at its source. With
    // the output rotated by its own band's advance and the previous input read rotated by exactly
    // its source position's advance, a band whose source lies delta bands below it gains delta
    // bands' worth of frequency: a peak moved by the map sounds at its new frequency.
    const bool rotateAtSource = newSpectrum && mappedFrequencies;
    const Complex stepBack = std::conj (stepRotation);
    for (int ch = 0; ch < channels; ++ch)
    {
        BandState* states = bandStates.data() + static_cast<std::size_t> (ch) * bandCount;
        BandPrediction* predicted = predictions.data() + static_cast<std::size_t> (ch) * bandCount;
        for (int b = 0; b < n; ++b)
        {
            const MapPoint m = outputMap[static_cast<std::size_t> (b)];
            const BandPosition source = locateBand (m.sourceBin, n);
            const float oldEnergy = predicted[b].energy;
            const float newEnergy =
                std::max (m.gradient, 0.0f) * fractionalRead (states, n, &BandState::inputEnergy, source);
            const Complex value = fractionalRead (states, n, &BandState::input, source);
            Complex previous;
            if (rotateAtSource)
            {
                const float angle = stepAngle * source.frac;
                previous = rotatedPreviousRead (states, n, source, stepBack,
                                                Complex{ std::cos (angle), std::sin (angle) });
            }
            else
            {
                previous = fractionalRead (states, n, &BandState::previousInput, source);
            }
            predicted[b].energy = newEnergy;
            predicted[b].value = scale (value, valueScale);
            const Complex advanced = mul (states[b].output, mulConj (value, previous));
            states[b].output = scale (advanced, levelScale / (std::max (newEnergy, oldEnergy) + energyFloor));
        }
    }

    // 4. Vertical coherence, band by band, decided by the loudest channel of each band.
    for (int b = 0; b < n; ++b)
    {
        int lead = 0;
        float leadEnergy = predictions[static_cast<std::size_t> (b)].energy;
        for (int ch = 1; ch < channels; ++ch)
        {
            const float e =
                predictions[static_cast<std::size_t> (ch) * bandCount + static_cast<std::size_t> (b)].energy;
            if (e > leadEnergy)
            {
                leadEnergy = e;
                lead = ch;
            }
        }

        BandState* states = bandStates.data() + static_cast<std::size_t> (lead) * bandCount;
        const BandPrediction* predicted = predictions.data() + static_cast<std::size_t> (lead) * bandCount;
        const auto in = [states, n] (float x) noexcept
        { return fractionalRead (states, n, &BandState::input, x); };
        const Complex own = predicted[b].value;

        Complex phase{};
        if (b > 0)
        {
            const float d = distance();
            const float source = outputMap[static_cast<std::size_t> (b)].sourceBin;
            phase += mul (states[b - 1].output, mulConj (own, in (source - d)));
            if (b >= longStep)
                phase += mul (states[b - longStep].output,
                              mulConj (own, in (source - static_cast<float> (longStep) * d)));
        }
        if (b < n - 1)
        {
            const float d = distance();
            const float source = outputMap[static_cast<std::size_t> (b + 1)].sourceBin;
            phase += mulConj (states[b + 1].output, mulConj (predicted[b + 1].value, in (source - d)));
            if (b < n - longStep)
            {
                const float longSource = outputMap[static_cast<std::size_t> (b + longStep)].sourceBin;
                phase += mulConj (states[b + longStep].output,
                                  mulConj (predicted[b + longStep].value,
                                           in (longSource - static_cast<float> (longStep) * d)));
            }
        }

        // A fallback and the other channels take the band's own value at the working scale.
        float magnitude2 = norm2 (phase);
        if (magnitude2 <= phaseFloor)
        {
            phase = scale (own, inverseLevelScale);
            magnitude2 = norm2 (phase) + scaledEnergyFloor;
        }
        const Complex leadOutput = scale (phase, std::sqrt (predicted[b].energy * energyScale / magnitude2));
        states[b].output = leadOutput;

        const Complex ownValue = channels > 1 ? scale (own, inverseLevelScale) : Complex{};
        for (int ch = 0; ch < channels; ++ch)
        {
            if (ch == lead)
                continue;
            const std::size_t index =
                static_cast<std::size_t> (ch) * bandCount + static_cast<std::size_t> (b);
            const BandPrediction& other = predictions[index];
            const Complex otherValue = scale (other.value, inverseLevelScale);
            Complex q = mul (leadOutput, mulConj (otherValue, ownValue));
            float q2 = norm2 (q);
            if (q2 <= phaseFloor)
            {
                q = otherValue;
                q2 = norm2 (q) + scaledEnergyFloor;
            }
            bandStates[index].output = scale (q, std::sqrt (other.energy * energyScale / q2));
        }
    }

    // The outputs back from the working scale: exactly the values the same sums give unscaled.
    // 5. With it: the next block without new input measures its phase advance against this block's
    // input.
    constexpr float largest = std::numeric_limits<float>::max();
    const bool keepInput = newSpectrum;
    bool finite = true;
    for (auto& state : bandStates)
    {
        state.output = scale (state.output, inverseLevelScale);
        finite &= (std::abs (state.output.real()) <= largest) & (std::abs (state.output.imag()) <= largest);
        if (keepInput)
            state.previousInput = state.input;
    }

    if (!finite)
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
            BandState* states = bandStates.data() + static_cast<std::size_t> (ch) * bandCount;
            for (std::size_t b = 0; b < bandCount; ++b)
                energy[b] += states[b].inputEnergy;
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
