/*
 * Renders a delayed, slightly detuned double of the input and mixes it back against a dry copy of
 * the input that is delayed by the engine's reported latency. process guards the input and stores
 * it in a dry delay line. It then works in sub-blocks of at most 256 samples: onset analysis moves
 * an event offset and a timing drift, these set a target delay, the current delay slews toward it,
 * and the stretcher or the resynthesis engine is asked for more or fewer output frames than input
 * to realise each step. Rendered frames pass through an output ring that is primed with the
 * initial delay, are read back once per block, and are then crossfaded with dry and placed in
 * stereo. A seed other than defaultSeed enables a variation: a timing bias plus hashed pitch bias,
 * drift depths and drift time constants.
 */
#include "engine/PerformerEngine.h"

#include "engine/BungeeStretcher.h"
#include "engine/InputGuard.h"
#include "engine/StretchStream.h"
#include "resynth/ResynthEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The event stream and the resynthesis engine start alike for every variation: a variation differs
// by its personality and drifts, not by its events.
constexpr std::uint32_t eventSeed = defaultSeed;
constexpr std::uint32_t resynthSeed = defaultSeed;

// Salts of the personality hash; the first two also seed the drift streams.
constexpr std::uint32_t timingSalt = 0x9e3779b9u;
constexpr std::uint32_t pitchSalt = 0xc8013ea4u;
constexpr std::uint32_t depthSalt = 0x13198a2eu;
constexpr std::uint32_t pitchTimeSalt = 0x03707344u;

// Indexed by variationIndexForSeed, clamped to 0..6. Entry 0 adds no bias, and later entries
// alternate early and late in shrinking steps.
constexpr double timingBiasTableMs[] = { 0.0, -4.5, 4.5, -3.0, 3.0, -1.5, 1.5 };

// Base delays of the two performer families: the double sits this far behind the dry signal when
// no event offset or bias applies.
constexpr double electricBaseDelayMs = 20.866213152;
constexpr double universalBaseDelayMs = 115.0;

// ELECTRIC DI event model: a first-order autoregressive lag around 10.84 ms.
constexpr double electricMeanOffsetMs = 10.84;
constexpr double electricOffsetDeviationMs = 19.43;
constexpr double electricCorrelation = 0.284;
constexpr double electricMaxOffsetMs = 41.612866185;
// Equal to minus the base delay, so at intensity 1 and with no variation bias the lowest target
// delay is exactly 0 ms.
constexpr double electricMinOffsetMs = -electricBaseDelayMs;

// Upper bound used by ringSizeFor. It is a power of two, so ringMask can wrap ring positions.
constexpr int largestRingSize = 0x80000;
// Per-channel room for one sub-block's rendered output. With at most 256 input samples and a slew
// of at most 0.32 ms per ms, a request is at most about 1.32 x 256 ≈ 338 frames.
constexpr int scratchSamples = 2048;
constexpr int initialDryBufferSamples = 2048;
// process splits every host block into pieces of at most this many samples, and each piece gets
// one delay step.
constexpr int maxSubBlock = 256;
// Length of the glide for the crossfade weight, the stereo width and the wet-only switch, so a
// jump in any of them is spread over 10 ms.
constexpr double mixGlideSeconds = 0.01;
// Fewest frames requested per sub-block, even when the delay shrinks faster than input arrives.
constexpr double minOutputCount = 8.0;

// Flux is evaluated once every 64 samples, and the energy window is never shorter than one hop.
constexpr int onsetHop = 64;
// Floor on mean energy before taking decibels, so silence reads -180 dB instead of minus infinity.
constexpr double levelFloor = 1e-18;

// The resynthesis engine's block and interval: 120 ms and 30 ms at the rate taken in single precision.
/** The output ring holds the rendered delay (a few hundred milliseconds at the most) and a
    sub-block's output: half a second of audio and 8192 samples, as a power of two, at most 0x80000. */
int ringSizeFor (double sampleRate) noexcept
{
    // Example: at 48 kHz, wanted = 24000 + 8192 = 32192, so size doubles 8192 -> 16384 -> 32768.
    // At 192 kHz, wanted = 104192 and size = 131072. Rates below 1 Hz count as 1.
    const auto wanted = (int) std::lround (0.5 * std::max (sampleRate, 1.0)) + 8192;
    auto size = 8192;

    while (size < wanted && size < largestRingSize)
        size *= 2;

    return size;
}

// The rate is rounded through float first, and the cast truncates. At 48 kHz this gives about 5760
// samples for the block and 1440 for the interval.
int resynthBlockSamples (double sampleRate) noexcept
{
    return (int) ((double) (float) sampleRate * 0.12);
}

int resynthIntervalSamples (double sampleRate) noexcept
{
    return (int) ((double) (float) sampleRate * 0.03);
}

// Integer hash that mixes all 32 bits with alternating xor-shifts and multiplies. It derives both
// the drift-stream seeds and the personality traits from one seed.
std::uint32_t lowbias32 (std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

/** A hashed value in [-1, 1] for one personality trait of a seed. */
double hashUnit (std::uint32_t seed, std::uint32_t salt) noexcept
{
    // Linear over the hash's full range: 0 maps to -1 and 4294967295 maps to +1.
    return 2.0 * (double) lowbias32 (seed ^ salt) / 4294967295.0 - 1.0;
}

double amplitudeFactor (double timing) noexcept
{
    // Scales random offset sizes by the timing control in [-1, 1]: 0.45 at -1, 1 at 0 and 1.75 at
    // +1.
    return timing < 0.0 ? 1.0 + 0.55 * timing : 1.0 + 0.75 * timing;
}

double stepFactor (double timing) noexcept
{
    // Scales step limits by the timing control: 0.65 at -1, 1 at 0 and 1.45 at +1.
    return timing < 0.0 ? 1.0 + 0.35 * timing : 1.0 + 0.45 * timing;
}
} // namespace

//==============================================================================
double PerformerEngine::NormalSource::uniform (std::mt19937& stream)
{
    // Builds a 53-bit value from the 32 bits of b and the top 21 bits of a, then scales it into
    // [0, 1). Each call consumes exactly two draws from the stream.
    const std::uint64_t a = stream();
    const std::uint64_t b = stream();
    return (double) ((b << 21) + (a >> 11)) * 0x1.0p-53;
}

double PerformerEngine::NormalSource::next (std::mt19937& stream)
{
    // Polar (Marsaglia) method: each accepted pair yields two normals, and the second is kept for
    // the next call. One NormalSource serves several streams, so a value kept from one stream can
    // be returned to a call made on another.
    if (hasKept)
    {
        hasKept = false;
        return kept;
    }

    double x, y, s;

    do
    {
        x = 2.0 * uniform (stream) - 1.0;
        y = 2.0 * uniform (stream) - 1.0;
        s = x * x + y * y;
    } while (s >= 1.0 || x == 0.0 || y == 0.0);

    const auto f = std::sqrt (-2.0 * std::log (s) / s);
    kept = y * f;
    hasKept = true;
    return x * f;
}

//==============================================================================
PerformerEngine::PerformerEngine (double rate, int channels, int rendererKind, double initialIntensity,
                                  std::uint32_t initialSeed)
    : sampleRate (rate)
    , numChannels (std::max (channels, 1))
    , kind (rendererKind)
    , eventRandom (eventSeed)
    , timingDriftRandom (lowbias32 (initialSeed ^ timingSalt))
    , pitchDriftRandom (lowbias32 (initialSeed ^ pitchSalt))
{
    // process clamps intensity to the same [0, 2] range on every block.
    intensity = std::max (std::min (initialIntensity, 2.0), 0.0);

    seed = initialSeed;
    // Only the default seed gives the plain double. Any other seed is a variation with its own
    // personality.
    isVariation = seed != defaultSeed;
    setDefaultPersonality();

    if (isVariation)
        computePersonality();

    // The window covers 8 ms but never less than one hop, for example 384 samples at 48 kHz.
    energyWindowLength = std::max ((int) std::lround (0.008 * sampleRate), onsetHop);
    fullBandEnergyWindow.assign ((size_t) energyWindowLength, 0.0);
    highPassEnergyWindow.assign ((size_t) energyWindowLength, 0.0);
    highPassCoefficient = std::exp (-5654.8667764616275 / sampleRate); // one-pole high-pass at 900 Hz

    // Kinds 0 and 1 use the time-stretcher. Any other value, including a negative one cast to a
    // large unsigned number, uses resynthesis.
    if ((unsigned) kind <= 1u)
    {
        // The stream's input capacity is the stretcher's largest chunk plus one sub-block.
        static_assert (StretchStream::maximumBlockFrames >= maxSubBlock);
        stretcher = std::make_unique<BungeeStretcher> ((int) std::lround (sampleRate), numChannels);
        stretchStream = std::make_unique<StretchStream> (numChannels, *stretcher);
    }
    else
    {
        resynth = std::make_unique<ResynthEngine> (resynthSeed);
        resynth->configure (numChannels, resynthBlockSamples (sampleRate),
                            resynthIntervalSamples (sampleRate));
        // latencySamplesFor counts the resynthesis latency as exactly one block, so this equality
        // must hold.
        jassert (resynth->inputLatency() + resynth->outputLatency() == resynthBlockSamples (sampleRate));
        // At construction, centsNow already equals pitchBiasCents for a variation, because the
        // personality was just computed.
        resynth->setTransposeSemitones (isVariation ? (float) (centsNow / 100.0) : 0.0f);
    }

    inputPointers.assign ((size_t) numChannels, nullptr);
    outputPointers.assign ((size_t) numChannels, nullptr);
    scratch.assign ((size_t) numChannels, std::vector<float> ((size_t) scratchSamples, 0.0f));
    ringSize = ringSizeFor (sampleRate);
    ringMask = (std::uint64_t) ringSize - 1;
    outputRing.assign ((size_t) numChannels, std::vector<float> ((size_t) ringSize, 0.0f));

    // The dry line's length equals latencySamples, so the dry signal reaches mixOutput with the
    // latency the engine reports. A length of at least 1 keeps the index wrap valid.
    dryDelayLength = std::max (1, latencySamples());
    dryDelayLines.assign ((size_t) numChannels, std::vector<float> ((size_t) dryDelayLength, 0.0f));
    // These are initial sizes only. storeDryInput and mixOutput grow them to the block length when
    // a block is larger.
    delayedDry.assign ((size_t) numChannels, std::vector<float> ((size_t) initialDryBufferSamples, 0.0f));
    wetBlock.assign ((size_t) numChannels, std::vector<float> ((size_t) initialDryBufferSamples, 0.0f));
    rampValues.assign ((size_t) initialDryBufferSamples, 0.0f);

    for (auto* glide : { &crossfadeWeight, &placementWidth, &mixAmount })
        glide->reset (sampleRate, mixGlideSeconds);

    // The initial delay: ELECTRIC DI starts at a drawn event offset, the universal models at the
    // base delay plus the variation's bias. Either way it is the target-delay rule's value.
    if (kind == (int) RendererKind::electricDI)
    {
        // Example: g = 0 gives 10.84 ms, while g = 2 gives 49.70 ms, which is clamped to 41.61 ms.
        const auto g = gaussian.next (eventRandom);
        eventOffsetMs =
            std::max (std::min (electricMeanOffsetMs + electricOffsetDeviationMs * g, electricMaxOffsetMs),
                      electricMinOffsetMs);
        // Makes handleElectricOnset keep this drawn offset at the first detected onset.
        firstEventPending = true;
    }

    updateTargetDelay();
    // The current delay starts at the target, so the first block does not slew. A negative target
    // starts at 0.
    currentDelayMs = std::max (targetDelayMs, 0.0);

    // The ring starts with the initial delay's worth of silence.
    auto primed = (std::int64_t) std::lround (targetDelayMs * sampleRate / 1000.0);
    primed = std::max (std::min (primed, (std::int64_t) ringSize / 2), std::int64_t{ 0 });
    ringRead = 0;
    // ringWrite starts ahead of ringRead by the primed amount, and ringFill counts the frames
    // between them. queueOutput and readOutput keep this relation.
    ringWrite = (std::uint64_t) primed & ringMask;
    ringFill = primed;
}

PerformerEngine::~PerformerEngine() = default;

//==============================================================================
void PerformerEngine::setDefaultPersonality() noexcept
{
    // The plain state with no biases and no drifts. It is also applied before computing a
    // variation, so no trait carries over from an earlier seed.
    timingBiasMs = 0.0;
    timingDriftTimeConstantMs = 900.0;
    timingDriftMs = 0.0;
    pitchBiasCents = 0.0;
    pitchDriftDepthCents = 0.0;
    pitchDriftTimeConstantMs = 650.0;
    pitchDriftCents = 0.0;
    centsNow = 0.0;
}

void PerformerEngine::computePersonality() noexcept
{
    const auto u1 = hashUnit (seed, timingSalt);
    const auto u2 = hashUnit (seed, pitchSalt);
    const auto u3 = hashUnit (seed, depthSalt);
    const auto u4 = hashUnit (seed, pitchTimeSalt);
    const auto sign = u2 < 0.0 ? -1.0 : 1.0;
    const auto electric = kind == (int) RendererKind::electricDI;

    // The timing bias comes from the variation index. The hashed traits below each use their own
    // salt.
    timingBiasMs = timingBiasTableMs[std::clamp (variationIndexForSeed (seed), 0, 6)];
    // Timing-drift time constant lies in 850-1400 ms. The pitch-drift time constant below lies in
    // 700-1600 ms.
    timingDriftTimeConstantMs = 850.0 + 550.0 * (u1 + 1.0) * 0.5;
    // The bias takes the sign of u2. Its magnitude is 0.55-1.40 cents for ELECTRIC DI and
    // 0.45-1.15 cents otherwise, so it is never below 0.45 cents.
    pitchBiasCents = electric ? sign * (std::abs (u2) * 0.85 + 0.55) : sign * (std::abs (u2) * 0.7 + 0.45);
    // Drift depth is 0.18-0.46 cents for ELECTRIC DI and 0.14-0.38 cents otherwise.
    pitchDriftDepthCents = electric ? 0.18 + 0.28 * (u3 + 1.0) * 0.5 : 0.14 + 0.24 * (u3 + 1.0) * 0.5;
    pitchDriftTimeConstantMs = 700.0 + 900.0 * (u4 + 1.0) * 0.5;
    pitchDriftCents = 0.0;
    // The pitch starts at the bias with no drift. process then adds the drift to the bias at each
    // sub-block.
    centsNow = pitchBiasCents;
}

void PerformerEngine::updateTargetDelay() noexcept
{
    const auto electric = kind == (int) RendererKind::electricDI;
    const auto base = electric ? electricBaseDelayMs : universalBaseDelayMs;
    // ELECTRIC DI keeps its full timing variation below intensity 1 (it crossfades to dry instead).
    const auto k = electric ? (intensity > 1.0 ? intensity : 1.0) : intensity;
    // Drift and bias count only for a variation. Example: ELECTRIC DI at intensity 0.5 with a
    // 10.84 ms offset uses k = 1, giving 20.87 + 10.84 = 31.71 ms. A universal model at intensity
    // 0.5 with a 14 ms offset gives 115 + 7 = 122 ms.
    const auto e = isVariation ? (timingDriftMs + timingBiasMs) + eventOffsetMs : eventOffsetMs;
    targetDelayMs = base + k * e;
}

void PerformerEngine::setSeed (std::uint32_t newSeed)
{
    // An unchanged seed returns early, leaving the drift state and the personality as they are.
    if (newSeed == seed)
        return;

    seed = newSeed;
    isVariation = seed != defaultSeed;

    // The event stream and any kept normal value carry on: only the drifts restart.
    timingDriftRandom.seed (lowbias32 (seed ^ timingSalt));
    pitchDriftRandom.seed (lowbias32 (seed ^ pitchSalt));

    setDefaultPersonality();

    if (isVariation)
        computePersonality();

    // Resets the transpose to the bias alone. renderSubBlock then follows centsNow at each
    // sub-block for a variation.
    if (resynth != nullptr)
        resynth->setTransposeSemitones (isVariation ? (float) (pitchBiasCents / 100.0) : 0.0f);

    // Only the target moves here. process slews the current delay toward it instead of jumping.
    updateTargetDelay();
}

int PerformerEngine::latencySamples() const
{
    return latencySamplesFor (sampleRate, kind);
}

int PerformerEngine::latencySamplesFor (double rate, int rendererKind)
{
    int stretcherPart = 0;

    if ((unsigned) rendererKind <= 1u)
    {
        // 19 hops of the stretcher, whose hop is 2^(floor(log2(rate)) - 6).
        const auto octave = rate >= 1.0 ? (int) std::floor (std::log2 (rate)) : 0;
        // Example at 48 kHz: floor(log2 48000) = 15, so the hop is 2^9 = 512 and this part is 19 x
        // 512 = 9728 samples. The clamp keeps the shift within 0..26.
        stretcherPart = 19 << std::clamp (octave - 6, 0, 26);
    }
    else
    {
        // The resynthesis engine delays by one block of its STFT.
        stretcherPart = resynthBlockSamples (rate);
    }

    const auto base =
        rendererKind == (int) RendererKind::electricDI ? electricBaseDelayMs : universalBaseDelayMs;
    // The base delay adds lround(base x rate / 1000): at 48 kHz, 1002 samples for ELECTRIC DI or
    // 5520 otherwise.
    return stretcherPart + (int) std::lround (base * rate / 1000.0);
}

//==============================================================================
void PerformerEngine::analyseOnsets (const juce::AudioBuffer<float>& block, int startSample, int numSamples,
                                     int numAnalysedChannels) noexcept
{
    // The analysed channels are averaged to mono. That signal feeds running energy sums over the
    // window, both full band and after a one-pole high-pass. Every hop, the rise in decibels of
    // both sums forms a flux value, and the previous flux is reported as an onset when it was a
    // local peak above an adaptive threshold.
    const auto window = (std::uint64_t) energyWindowLength;
    // Onsets closer than 32 ms to the last reported one are ignored, for example 1536 samples at
    // 48 kHz.
    const auto minSpacing = (std::int64_t) std::lround (0.032 * sampleRate);

    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        double sum = 0.0;

        for (int c = 0; c < numAnalysedChannels; ++c)
            sum += (double) block.getReadPointer (c)[i];

        const auto x = sum / (double) std::max (numAnalysedChannels, 1);
        // One-pole high-pass in difference form: y[n] = c x (y[n-1] + x[n] - x[n-1]).
        const auto y = highPassCoefficient * (highPassPreviousOutput + x - highPassPreviousInput);
        highPassPreviousInput = x;
        highPassPreviousOutput = y;

        // Each running sum swaps the window's oldest squared sample for the newest one, so it
        // stays the energy of the last window samples.
        fullBandSum += x * x - fullBandEnergyWindow[windowIndex];
        highPassSum += y * y - highPassEnergyWindow[windowIndex];
        fullBandEnergyWindow[windowIndex] = x * x;
        highPassEnergyWindow[windowIndex] = y * y;
        const auto position = sampleCounter++;

        if (++windowIndex == window)
            windowIndex = 0;

        if (++hopCounter < onsetHop)
            continue;

        hopCounter = 0;

        // Mean energy in dB, floored at -180 dB by levelFloor.
        const auto full = 10.0 * std::log10 (std::max (fullBandSum / (double) window, levelFloor));
        const auto high = 10.0 * std::log10 (std::max (highPassSum / (double) window, levelFloor));
        // Only rises in level count, and the high band weighs 0.85 against the full band.
        const auto flux = 0.85 * std::max (high - previousHighPassLevel, 0.0) +
                          std::max (full - previousFullBandLevel, 0.0);
        previousFullBandLevel = full;
        previousHighPassLevel = high;

        // The threshold is the running mean plus three deviations, with the deviation at least
        // 0.15, and never below 1 dB. Example: mean 0.5 and deviation 0.1 give 0.95, which is
        // raised to 1.0.
        const auto threshold = std::max (fluxMean + 3.0 * std::max (fluxDeviation, 0.15), 1.0);

        // The previous evaluation is an onset when it was a clear local peak above the threshold.
        if (previousFlux > fluxBeforePrevious && previousFlux >= flux && previousFlux > threshold)
        {
            const auto prominence = previousFlux - std::max (flux, fluxBeforePrevious);
            // The onset position is placed at the first sample of the current hop.
            const auto hopStart = position - (onsetHop - 1);

            if (prominence > 0.55 && hopStart - lastOnsetPosition >= minSpacing)
            {
                lastOnsetPosition = hopStart;
                handleOnset (hopStart, previousFlux, threshold, prominence);
            }
        }

        // Onsets themselves do not raise the threshold they are measured against.
        if (flux < 1.4 * threshold)
        {
            // Exponential averages with a 0.01 step, which gives a memory of roughly 100 hops
            // (6400 samples).
            fluxMean += 0.01 * (flux - fluxMean);
            fluxDeviation += 0.01 * (std::abs (flux - fluxMean) - fluxDeviation);
        }

        // Shifts the flux history so the next hop can test this value as a peak.
        fluxBeforePrevious = previousFlux;
        previousFlux = flux;
    }
}

void PerformerEngine::handleOnset (std::int64_t position, double strength, double threshold,
                                   double prominence)
{
    if (kind == (int) RendererKind::electricDI)
        handleElectricOnset (position);
    else
        handleUniversalOnset (position, strength, threshold, prominence);
}

void PerformerEngine::handleElectricOnset (std::int64_t position)
{
    // The first onset keeps the offset drawn at construction.
    if (firstEventPending)
    {
        firstEventPending = false;
        lastEventPosition = position;
        return;
    }

    const auto gapMs =
        lastEventPosition > 0 ? (double) (position - lastEventPosition) * 1000.0 / sampleRate : 100.0;
    const auto innovation =
        std::max (electricOffsetDeviationMs * std::sqrt (0.919344), 0.3) * amplitudeFactor (timing);
    const auto z = gaussian.next (eventRandom);

    // Example: a 50 ms gap allows a 14 ms step at timing 0, or 20.3 ms at timing +1. The result
    // always lies within 2..26 ms.
    auto stepLimit = std::max (std::min (0.28 * gapMs, 18.0), 3.0) * stepFactor (timing);
    stepLimit = std::max (std::min (stepLimit, 26.0), 2.0);

    const auto old = eventOffsetMs;
    const auto proposal =
        (old - electricMeanOffsetMs) * electricCorrelation + electricMeanOffsetMs + innovation * z;
    auto offset = std::max (std::min (proposal, old + stepLimit), old - stepLimit);
    offset = std::max (std::min (offset, electricMaxOffsetMs), electricMinOffsetMs);
    eventOffsetMs = offset;

    advanceTimingDrift (gapMs);
    updateTargetDelay();
    lastEventPosition = position;
}

void PerformerEngine::handleUniversalOnset (std::int64_t position, double strength, double threshold,
                                            double prominence)
{
    const auto hasEvent = lastEventPosition > 0;
    const auto gapMs = hasEvent ? (double) (position - lastEventPosition) * 1000.0 / sampleRate : 1000.0;
    // An event is long when there was no earlier event or the gap is at least 140 ms. l ramps from
    // 0 at a 55 ms gap to 1 at 220 ms.
    const auto isLong = lastEventPosition <= 0 || gapMs >= 140.0;
    const auto strong = strength > 1.35 * threshold || prominence > 1.4;
    const auto l = std::max (std::min ((gapMs - 55.0) / 165.0, 1.0), 0.0);
    const auto kA = amplitudeFactor (timing);
    const auto kS = stepFactor (timing);

    // Example: a 100 ms gap gives 0.36 x 100 + 14 = 50 ms at timing 0. The limit always lies
    // within 24..150 ms.
    auto limit = std::max (std::min (0.36 * gapMs + 14.0, 110.0), 34.0) * kS;
    limit = std::max (std::min (limit, 150.0), 24.0);

    const auto old = eventOffsetMs;
    double candidate;

    if (isLong)
    {
        // After a pause: a fresh offset around +4 ms, lightly tied to the previous one.
        const auto z = gaussian.next (eventRandom);
        candidate = 4.0 + z * ((0.58 + 0.42 * l) * kA * 50.0);

        if (lastEventPosition >= 0)
            candidate = 0.15 * old + 0.85 * candidate;
    }
    else if (strong && gapMs >= 35.0)
    {
        // In a quick passage only strong onsets move the double, by a bounded but audible jump.
        const auto bound = (36.0 + 24.0 * l) * kS;
        const auto z = gaussian.next (eventRandom);
        const auto u = std::max (std::min (z * ((24.0 + 12.0 * l) * kA), bound), -bound);
        const auto m = std::max (std::min (0.75 + 0.25 * kA, 1.2), 0.8);
        // Small draws are pushed out to leastJump with their sign, so a strong onset always moves
        // the double. leastJump lies between 9.6 and 19.2 ms.
        const auto leastJump = m * (12.0 + 4.0 * l);
        const auto jump = leastJump > std::abs (u) ? (u < 0.0 ? -leastJump : leastJump) : u;
        candidate = old + jump;
    }
    else
    {
        // Weak onsets in a quick passage, and gaps under 35 ms, change nothing and do not update
        // lastEventPosition. The next gap is therefore measured from the last event that moved the
        // offset.
        return;
    }

    const auto offset = std::max (std::min (candidate, limit), -limit);
    // The smallest offset magnitude allowed: 14 ms at short gaps, falling to 8 ms at gaps of 220
    // ms or more.
    const auto floorMs = 14.0 - 6.0 * l;

    if (gapMs < 95.0 && std::abs (old) >= 1.0 && offset * old < 0.0)
    {
        // A quick change of side would sound like a glitch: stay on the old side.
        const auto magnitude = std::max (std::min (std::abs (offset), limit), floorMs);
        eventOffsetMs = old < 0.0 ? -magnitude : magnitude;
    }
    else if (std::abs (offset) < floorMs)
    {
        // An offset that came out as zero keeps the old side when the old offset was at least 1
        // ms. Otherwise it takes its own sign, with zero counting as positive.
        const auto negative = std::abs (offset) < 1e-6 && std::abs (old) >= 1.0 ? old < 0.0 : offset < 0.0;
        eventOffsetMs = negative ? -floorMs : floorMs;
    }
    else
    {
        eventOffsetMs = offset;
    }

    advanceTimingDrift (gapMs);
    updateTargetDelay();
    lastEventPosition = position;
}

void PerformerEngine::advanceTimingDrift (double gapMs)
{
    if (!isVariation)
        return;

    // a is the decay over the gap, with the gap at least 20 ms and the time constant at least 350
    // ms. The noise term keeps the drift's spread near 0.32 ms, and the clamp holds it within ±0.6
    // ms.
    const auto a = std::exp (-std::max (gapMs, 20.0) / std::max (timingDriftTimeConstantMs, 350.0));
    const auto z = gaussian.next (timingDriftRandom);
    const auto drift = a * timingDriftMs + z * (std::sqrt (std::max (1.0 - a * a, 0.0)) * 0.32);
    timingDriftMs = std::max (std::min (drift, 0.6), -0.6);
}

//==============================================================================
void PerformerEngine::process (juce::AudioBuffer<float>& block, double newIntensity, double newTiming,
                               double newWidth, bool wetOnly)
{
    const auto numSamples = block.getNumSamples();
    const auto blockChannels = block.getNumChannels();

    if (blockChannels <= 0)
        return;

    intensity = std::max (std::min (newIntensity, 2.0), 0.0);
    timing = std::max (std::min (newTiming, 1.0), -1.0);
    width = std::max (std::min (newWidth, 1.0), 0.0);

    // Recomputed every block because intensity changes k, even when no onset occurs.
    updateTargetDelay();

    const auto inputChannels = std::min (blockChannels, numChannels);
    // Input is guarded before the dry line and the onset analysis read it, so both see finite,
    // bounded samples.
    guardInput (block, numSamples, inputChannels);
    storeDryInput (block, numSamples, inputChannels);

    const auto electric = kind == (int) RendererKind::electricDI;
    // At 48 kHz a 256-sample sub-block (5.33 ms) moves the delay by at most 1.49 ms for ELECTRIC
    // DI or 1.71 ms otherwise.
    const auto slewPerMs = electric ? 0.28 : 0.32;

    for (int done = 0; done < numSamples;)
    {
        const auto m = std::min (numSamples - done, maxSubBlock);

        analyseOnsets (block, done, m, inputChannels);

        const auto dt = m * 1000.0 / sampleRate;

        if (isVariation)
        {
            // Ornstein-Uhlenbeck step of the pitch drift, clamped to 2.75 deviations.
            const auto a = std::exp (-std::max (dt, 0.1) / std::max (pitchDriftTimeConstantMs, 120.0));
            const auto s = std::sqrt (std::max (1.0 - a * a, 0.0)) * pitchDriftDepthCents;
            const auto z = gaussian.next (pitchDriftRandom);
            auto x = z * s + a * pitchDriftCents;
            x = std::max (std::min (x, 2.75 * pitchDriftDepthCents), -2.75 * pitchDriftDepthCents);
            pitchDriftCents = x;
            centsNow = x + pitchBiasCents;
        }

        // The rendered delay never goes below 0 ms: the ring cannot hold less than nothing, and a
        // shorter delay would read output that has not been rendered yet.
        const auto rate = slewPerMs * dt;
        auto next = targetDelayMs > currentDelayMs ? std::min (currentDelayMs + rate, targetDelayMs)
                                                   : std::max (currentDelayMs - rate, targetDelayMs);
        next = std::max (next, 0.0);

        // A growing delay asks for more output than input (the double falls back), a shrinking one
        // for less (it catches up).
        const auto outputCount = std::max ((next - currentDelayMs) * sampleRate / 1000.0 + m, minOutputCount);

        for (int i = 0; i < numChannels; ++i)
        {
            // Engine channels beyond the block's input reuse its last input channel.
            inputPointers[(size_t) i] = block.getReadPointer (std::min (i, inputChannels - 1), done);
            outputPointers[(size_t) i] = scratch[(size_t) i].data();
        }

        // The renderer writes into scratch and the frames are then copied into the ring. The new
        // delay is committed only after rendering.
        queueOutput (renderSubBlock (outputCount, m));

        currentDelayMs = next;
        done += m;
    }

    // The block is read from the ring only after all of its sub-blocks are queued. This is why the
    // ring was primed with the initial delay.
    readOutput (block, numSamples);
    mixOutput (block, numSamples, wetOnly);
}

void PerformerEngine::mixOutput (juce::AudioBuffer<float>& block, int numSamples, bool wetOnly)
{
    // Only ELECTRIC DI crossfades toward dry, and only below intensity 1. Other kinds keep the
    // full double.
    const auto weight =
        kind == (int) RendererKind::electricDI ? (float) std::clamp (intensity, 0.0, 1.0) : 1.0f;
    const auto mixed = wetOnly ? 0.0f : 1.0f;

    if (!mixStarted)
    {
        // The first call sets each glide straight to its target, so the first block does not ramp
        // from default values.
        crossfadeWeight.setCurrentAndTargetValue (weight);
        placementWidth.setCurrentAndTargetValue ((float) width);
        mixAmount.setCurrentAndTargetValue (mixed);
        mixStarted = true;
    }
    else
    {
        crossfadeWeight.setTargetValue (weight);
        placementWidth.setTargetValue ((float) width);
        mixAmount.setTargetValue (mixed);
    }

    if ((int) rampValues.size() < numSamples)
        rampValues.resize ((size_t) numSamples, 0.0f);

    if (!mixAmount.isSmoothing())
    {
        if (mixAmount.getTargetValue() > 0.0f)
        {
            applyDryCrossfade (block, numSamples);
            applyStereoPlacement (block, numSamples);
        }
        else
        {
            // Wet only: nothing of the mix is heard, so its glides may end at once.
            crossfadeWeight.skip (numSamples);
            placementWidth.skip (numSamples);
        }

        return;
    }

    // The wet-only switch glides: the mix fades in or out against the bare double.
    const auto channels = block.getNumChannels();

    if ((int) wetBlock.size() < channels)
        wetBlock.resize ((size_t) channels);

    for (int j = 0; j < channels; ++j)
    {
        auto& wet = wetBlock[(size_t) j];

        if ((int) wet.size() < numSamples)
            wet.resize ((size_t) numSamples, 0.0f);

        // Keeps the bare double so that the whole mix can be faded against it.
        std::copy (block.getReadPointer (j), block.getReadPointer (j) + numSamples, wet.begin());
    }

    applyDryCrossfade (block, numSamples);
    applyStereoPlacement (block, numSamples);

    for (int i = 0; i < numSamples; ++i)
        rampValues[(size_t) i] = mixAmount.getNextValue();

    for (int j = 0; j < channels; ++j)
    {
        const auto* wet = wetBlock[(size_t) j].data();
        auto* out = block.getWritePointer (j);

        for (int i = 0; i < numSamples; ++i)
            out[i] = wet[i] + (out[i] - wet[i]) * rampValues[(size_t) i];
    }
}

int PerformerEngine::renderSubBlock (double outputCount, int numSamples)
{
    if (resynth != nullptr)
    {
        // A variation follows its drifting pitch at every sub-block.
        if (isVariation)
            resynth->setTransposeSemitones ((float) (centsNow / 100.0));

        // Fractional counts carry over. Example: two requests of 256.4 give 256 with a carry of
        // 0.4, then 257 with a carry of -0.2.
        const auto wanted = outputCount + resynthOutputCarry;
        const auto count = std::max ((int) std::lround (wanted), (int) minOutputCount);
        resynthOutputCarry = wanted - count;
        resynth->process (inputPointers.data(), numSamples, outputPointers.data(), count);
        return count;
    }

    // ELECTRIC DI detunes by 7 cents, scaled above intensity 1 up to 14 cents at 2. A variation
    // adds its bias and drift on top.
    auto cents = kind == (int) RendererKind::electricDI ? 7.0 * std::max (intensity, 1.0) : 0.0;

    if (isVariation)
        cents += centsNow;

    // Cents become a frequency ratio, for example 7 cents ≈ 1.00405.
    const auto pitch = std::pow (2.0, cents / 1200.0);
    return stretchStream->process (inputPointers.data(), outputPointers.data(), numSamples, outputCount,
                                   pitch);
}

void PerformerEngine::queueOutput (int produced) noexcept
{
    if (produced <= 0)
        return;

    // Frames beyond the free room are dropped rather than overwriting queued output.
    const auto count = (int) std::min ((std::int64_t) ringSize - ringFill, (std::int64_t) produced);
    // first counts the frames up to the ring's end, and the remainder wraps to index 0.
    const auto first = std::min (count, ringSize - (int) ringWrite);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* source = scratch[(size_t) c].data();
        auto* ring = outputRing[(size_t) c].data();
        std::copy (source, source + first, ring + ringWrite);
        std::copy (source + first, source + count, ring);
    }

    ringWrite = (ringWrite + (std::uint64_t) count) & ringMask;
    ringFill += count;
}

void PerformerEngine::readOutput (juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    // An empty ring yields silence and the read position waits for new output.
    const auto available = (int) std::min ((std::int64_t) numSamples, ringFill);
    const auto first = std::min (available, ringSize - (int) ringRead);

    for (int j = 0; j < block.getNumChannels(); ++j)
    {
        // Block channels beyond the engine's channels reuse its last ring.
        const auto* ring = outputRing[(size_t) std::min (j, numChannels - 1)].data();
        auto* out = block.getWritePointer (j);
        std::copy (ring + ringRead, ring + ringRead + first, out);
        std::copy (ring, ring + (available - first), out + first);
        std::fill (out + available, out + numSamples, 0.0f);
    }

    ringRead = (ringRead + (std::uint64_t) available) & ringMask;
    ringFill -= available;
}

void PerformerEngine::guardInput (juce::AudioBuffer<float>& block, int numSamples,
                                  int numInputChannels) noexcept
{
    for (int c = 0; c < numInputChannels; ++c)
    {
        // Normal audio passes untouched; the check alone costs one comparison per sample.
        const auto* in = block.getReadPointer (c);
        int outside = 0;

        for (int i = 0; i < numSamples; ++i)
            outside += InputGuard::isWithinLimit (in[i]) ? 0 : 1; // NaN too

        if (outside == 0)
            continue;

        auto* x = block.getWritePointer (c);

        // Once any sample is out of range, the whole channel is passed through
        // InputGuard::guarded.
        for (int i = 0; i < numSamples; ++i)
            x[i] = InputGuard::guarded (x[i]);
    }
}

void PerformerEngine::storeDryInput (const juce::AudioBuffer<float>& block, int numSamples,
                                     int numInputChannels)
{
    for (auto& buffer : delayedDry)
        if ((int) buffer.size() < numSamples)
            buffer.resize ((size_t) numSamples, 0.0f);

    // Every channel walks the same indices from dryWriteIndex, so the final index is the same for
    // all channels.
    auto index = dryWriteIndex;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* in = block.getReadPointer (std::min (c, numInputChannels - 1));
        auto* line = dryDelayLines[(size_t) c].data();
        auto* delayed = delayedDry[(size_t) c].data();
        index = dryWriteIndex;

        for (int i = 0; i < numSamples; ++i)
        {
            // Reading before writing returns each sample exactly dryDelayLength samples after it
            // went in.
            delayed[i] = line[index];
            line[index] = in[i];

            if (++index == dryDelayLength)
                index = 0;
        }
    }

    dryWriteIndex = index;
}

void PerformerEngine::applyDryCrossfade (juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    if (crossfadeWeight.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
            rampValues[(size_t) i] = crossfadeWeight.getNextValue();

        for (int j = 0; j < block.getNumChannels(); ++j)
        {
            const auto* dry = delayedDry[(size_t) std::min (j, numChannels - 1)].data();
            auto* out = block.getWritePointer (j);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto w = rampValues[(size_t) i];
                out[i] = (1.0f - w) * dry[i] + w * out[i];
            }
        }

        return;
    }

    const auto w = crossfadeWeight.getTargetValue();

    // At weight 1 the output is the double alone, so the loop is skipped.
    if (w >= 0.999999f)
        return;

    for (int j = 0; j < block.getNumChannels(); ++j)
    {
        const auto* dry = delayedDry[(size_t) std::min (j, numChannels - 1)].data();
        auto* out = block.getWritePointer (j);

        for (int i = 0; i < numSamples; ++i)
            out[i] = (1.0f - w) * dry[i] + w * out[i];
    }
}

namespace
{
/** Gains of the stereo placement at a width: width 0 puts dry and double in the centre, width 1
    the dry signal left and the double right. */
struct Placement
{
    explicit Placement (float w) noexcept
    {
        constexpr float quarterPi = 0.7853982f;
        // Equal-power pan. At width 0 both angles are pi/4, about 0.707 per side. At width 1, dry
        // sits at angle 0 (left only) and the double at pi/2 (right only).
        const auto dryAngle = (1.0f - w) * quarterPi;
        const auto doubleAngle = (1.0f + w) * quarterPi;
        dryLeft = std::cos (dryAngle);
        dryRight = std::sin (dryAngle);
        doubleLeft = std::cos (doubleAngle);
        doubleRight = std::sin (doubleAngle);
    }

    float dryLeft, dryRight, doubleLeft, doubleRight;
};
} // namespace

void PerformerEngine::applyStereoPlacement (juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    // With fewer than two channels there is nothing to place, but the width glide still advances
    // so that it stays in time.
    if (block.getNumChannels() < 2 || numChannels < 2)
    {
        placementWidth.skip (numSamples);
        return;
    }

    auto* left = block.getWritePointer (0);
    auto* right = block.getWritePointer (1);
    const auto* dry0 = delayedDry[0].data();
    const auto* dry1 = delayedDry[1].data();

    if (placementWidth.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const Placement gains (placementWidth.getNextValue());
            // Both the double and the dry copy are folded to mono, then re-panned with the current
            // gains.
            const auto wet = (left[i] + right[i]) * 0.5f;
            const auto dry = (dry0[i] + dry1[i]) * 0.5f;
            left[i] = wet * gains.doubleLeft + dry * gains.dryLeft;
            right[i] = wet * gains.doubleRight + dry * gains.dryRight;
        }

        return;
    }

    const Placement gains (placementWidth.getTargetValue());

    for (int i = 0; i < numSamples; ++i)
    {
        const auto wet = (left[i] + right[i]) * 0.5f;
        const auto dry = (dry0[i] + dry1[i]) * 0.5f;
        left[i] = wet * gains.doubleLeft + dry * gains.dryLeft;
        right[i] = wet * gains.doubleRight + dry * gains.dryRight;
    }
}
