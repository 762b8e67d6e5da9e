#include "stretcher/GrainStretcher.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double minimumPitch = 0.25; // two octaves either way
constexpr double maximumPitch = 4.0;
constexpr double minimumStretch = 0.25;
constexpr double maximumStretch = 4.0;
constexpr int maximumLog2Hop = 14;

// Onsets: the energy of a span of half a hop (16 blocks of H / 32 frames) exceeds that of the span
// before by onsetRatio, and the span holds at least onsetShare of the grain's mean energy.
constexpr int onsetSpanBlocks = 16;
constexpr double onsetRatio = 10.0;
constexpr double onsetShare = 0.1;
constexpr int onsetGuard = 16; // frames of slack at the end of a grain's output span

int floorLog2 (int x) noexcept
{
    int result = 0;
    while ((x >> (result + 1)) != 0)
        ++result;
    return result;
}
} // namespace

GrainStretcher::GrainStretcher (Bungee::SampleRates sampleRates, int channelCount, int log2SynthesisHopAdjust,
                                corvane::simd::Path path)
    : kernels (StretcherKernels::forPath (path))
    , channels (std::max (channelCount, 1))
    , rateRatio (static_cast<double> (std::max (sampleRates.input, 1)) / std::max (sampleRates.output, 1))
    , log2Hop (std::clamp (floorLog2 (std::max (sampleRates.input, 1)) - 6 + log2SynthesisHopAdjust, 0,
                           maximumLog2Hop))
    , hop (1 << log2Hop)
    , grainLength (8 * hop)
    , binCount (grainLength / 2 + 1)
    , phaseLocker (grainLength, kernels)
    , resampler (kernels)
{
    const std::int64_t inputRate = std::max (sampleRates.input, 1);
    const std::int64_t outputRate = std::max (sampleRates.output, 1);
    maxInputFrames = static_cast<int> (std::min<std::int64_t> ((inputRate << (log2Hop + 5)) / outputRate + 1,
                                                               std::numeric_limits<int>::max() / 4));

    history = OutputResampler::halfWidth;
    olaLength = history + std::max (4 * hop, hop + OutputResampler::halfWidth + 1);
    maxOutputFrames = static_cast<int> (std::ceil (hop / (minimumPitch * rateRatio))) + 2;

    invalidGrain.request = { std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, false, 0 };
    invalidGrain.ratio = rateRatio;
    for (auto& grain : grains)
        grain = invalidGrain;

    fft.setSize (static_cast<std::uint64_t> (grainLength));

    const auto n = static_cast<size_t> (grainLength);
    const auto bins = static_cast<size_t> (binCount);
    const auto ch = static_cast<size_t> (channels);

    analysisWindow.resize (n);
    for (int i = 0; i < grainLength; ++i)
        analysisWindow[(size_t) i] =
            static_cast<float> (0.5 + 0.5 * std::cos (pi * (i - 4 * hop) / (4.0 * hop)));

    // Synthesis window: Hann over 4H, divided by the sum of analysis x synthesis windows of the
    // overlapping grains, so that unmodified grains add up to the input exactly.
    synthesisWindow.resize ((size_t) 4 * hop);
    std::vector<double> overlapSum ((size_t) hop, 0.0);
    for (int j = 0; j < 4 * hop; ++j)
    {
        const double u = j - 2 * hop;
        const double hann = 0.5 + 0.5 * std::cos (pi * u / (2.0 * hop));
        const double analysis = 0.5 + 0.5 * std::cos (pi * u / (4.0 * hop));
        overlapSum[(size_t) (j % hop)] += hann * analysis;
    }
    for (int j = 0; j < 4 * hop; ++j)
    {
        const double u = j - 2 * hop;
        const double hann = 0.5 + 0.5 * std::cos (pi * u / (2.0 * hop));
        synthesisWindow[(size_t) j] =
            static_cast<float> (hann / overlapSum[(size_t) (j % hop)] / grainLength);
    }

    onsetBlock = std::max (1, hop / 32);
    blockEnergy.assign ((size_t) (n / onsetBlock), 0.0f);
    energySums.assign ((size_t) (n / onsetBlock) + 1, 0.0);
    timeBuffer.assign (n, 0.0f);
    weightedBuffer.assign (n, 0.0f);
    channelGrains.assign (ch * n, 0.0f);
    spectraRe.assign (ch * bins, 0.0f);
    spectraIm.assign (ch * bins, 0.0f);
    decisionRe.assign (channels > 1 ? bins : 0, 0.0f); // a mono grain decides on its own spectrum
    decisionIm.assign (channels > 1 ? bins : 0, 0.0f);
    weightedRe.assign (bins, 0.0f);
    weightedIm.assign (bins, 0.0f);
    groupDelay.assign (bins, 0.0f);
    phasorRe.assign (bins, 0.0f);
    phasorIm.assign (bins, 0.0f);
    channelSigns.assign (ch, 1);
    overlapAdd.assign (ch * (size_t) olaLength, 0.0f);
    output.assign (ch * (size_t) maxOutputFrames, 0.0f);
    segmentPointers.assign (ch, nullptr);
    outputPointers.assign (ch, nullptr);
    for (int c = 0; c < channels; ++c)
    {
        segmentPointers[(size_t) c] = overlapAdd.data() + (size_t) c * olaLength + history;
        outputPointers[(size_t) c] = output.data() + (size_t) c * maxOutputFrames;
    }
}

void GrainStretcher::preroll (Bungee::Request& request) const noexcept
{
    request.position -= request.speed * hop / request.pitch;
    request.reset = true;
}

void GrainStretcher::next (Bungee::Request& request) const noexcept
{
    request.position += request.speed * hop / request.pitch;
    request.reset = false;
}

const GrainStretcher::Grain& GrainStretcher::grainAt (std::int64_t index) const noexcept
{
    return index < 0 ? invalidGrain : grains[index % grainSlots];
}

Bungee::InputChunk GrainStretcher::specifyGrain (const Bungee::Request& request,
                                                 double bufferStartPosition) noexcept
{
    assert (stage == Stage::specify && "specifyGrain must follow synthesiseGrain");
    if (stage != Stage::specify)
        --specifiedCount; // the unfinished grain is replaced

    const Grain& previous = grainAt (specifiedCount - 1);
    Grain& grain = grains[specifiedCount % grainSlots];
    grain = Grain{};
    grain.request = request;

    const double pitch = request.pitch;
    grain.ratio = std::isfinite (pitch) && pitch > 0.0
                      ? std::clamp (pitch, minimumPitch, maximumPitch) * rateRatio
                      : previous.ratio;

    const double relative = request.position - bufferStartPosition;
    grain.valid = std::isfinite (relative);

    Bungee::InputChunk chunk{ 0, 0 };
    if (grain.valid)
    {
        const double limit = std::numeric_limits<int>::max() / 2 - grainLength;
        const double clamped = std::clamp (relative, -limit, limit);
        grain.centre = static_cast<int> (std::lround (clamped));
        grain.fraction = clamped - grain.centre;
        grain.absoluteCentre = bufferStartPosition + grain.centre;
        chunk = { grain.centre - grainLength / 2, grain.centre + grainLength / 2 };

        if (previous.valid && !request.reset)
        {
            grain.centreHop = grain.absoluteCentre - previous.absoluteCentre;
            // Beyond half a grain the phase advance no longer tells the frequency apart.
            grain.fresh = !(request.position > previous.request.position && grain.centreHop >= 1.0 &&
                            grain.centreHop <= grainLength / 2);
        }
        // The nominal stretch; analyseGrain refines it from the exact positions.
        const double speed = request.speed;
        const double inputHop = std::isfinite (speed) && speed > 0.0 ? speed * hop / grain.ratio : hop;
        grain.stretch = std::clamp (hop / inputHop, minimumStretch, maximumStretch);
    }

    ++specifiedCount;
    stage = Stage::analyse;
    return chunk;
}

void GrainStretcher::analyseGrain (const float* data, std::intptr_t channelStride, int muteFrameCountHead,
                                   int muteFrameCountTail) noexcept
{
    assert (stage == Stage::analyse && "analyseGrain must follow specifyGrain");
    if (stage == Stage::specify)
        return;
    stage = Stage::synthesise;

    Grain& grain = grains[(specifiedCount - 1) % grainSlots];
    grain.analysed = false;
    if (!grain.valid)
        return;

    // The caller counts output in whole frames from the start of the chunk it took last, whose
    // first frame really lies lastSegmentPhase frames into its segment; moving the grain by the
    // input equivalent keeps its content where that count puts it.
    grain.fraction -= lastSegmentPhase / grain.stretch;
    if (!grain.fresh)
    {
        // The stretch between two grains follows from their exact positions.
        const Grain& previous = grainAt (specifiedCount - 2);
        grain.fractionStep = grain.fraction - previous.fraction;
        const double inputHop = grain.centreHop + grain.fractionStep;
        grain.stretch = std::clamp (hop / inputHop, minimumStretch, maximumStretch);
    }

    const int head = std::clamp (muteFrameCountHead, 0, grainLength);
    const int tail = std::clamp (muteFrameCountTail, 0, grainLength - head);
    analyseChannels (grain, data, channelStride, head, tail);
    grain.analysed = true;
}

void GrainStretcher::analyseChannels (Grain& grain, const float* data, std::intptr_t stride, int head,
                                      int tail) noexcept
{
    const int n = grainLength;
    const int half = n / 2;

    // From the first grain that sees an onset ahead until the onset has left its output span, a
    // grain restarts the phases of the regions that the onset brings, so that the onset stays
    // where the stretch puts it instead of being spread before it.
    grain.transient = false;
    if (grain.stretch != 1.0)
    {
        const int onset = findOnset (data, stride, head, tail);
        const double offset = onset - half - grain.fraction;
        if (onset >= 0 && offset > -(2.0 * hop / grain.stretch + onsetGuard))
        {
            grain.transient = true;
            grain.onset = offset;
        }
    }

    // Windowed grains in zero-phase order, muted frames as zeros.
    for (int c = 0; c < channels; ++c)
        kernels.windowGrain (data + c * stride, analysisWindow.data(), channelGrains.data() + (size_t) c * n,
                             n, head, tail);

    // Channels that run against channel 0 enter the decision sum inverted, so that the sum cannot
    // cancel (L = -R); the sign only flips on clear evidence, and the phases restart when it does.
    const float* g0 = channelGrains.data();
    const double energy0 = channels > 1 ? kernels.dotProduct (g0, g0, n) : 0.0;
    for (int c = 1; c < channels; ++c)
    {
        const float* g = channelGrains.data() + (size_t) c * n;
        const double energy = kernels.dotProduct (g, g, n), correlation = kernels.dotProduct (g0, g, n);
        if (channelSigns[(size_t) c] * correlation < -0.5 * std::sqrt (energy0 * energy))
        {
            channelSigns[(size_t) c] = -channelSigns[(size_t) c];
            grain.fresh = true;
        }
    }

    for (int c = 0; c < channels; ++c)
        fft.forward (channelGrains.data() + (size_t) c * n, spectraRe.data() + (size_t) c * binCount,
                     spectraIm.data() + (size_t) c * binCount);

    // The decision spectrum: channel 0's own for a mono grain, else the signed sum of the channels.
    if (channels > 1)
    {
        std::copy (spectraRe.begin(), spectraRe.begin() + binCount, decisionRe.begin());
        std::copy (spectraIm.begin(), spectraIm.begin() + binCount, decisionIm.begin());
        for (int c = 1; c < channels; ++c)
        {
            const float sign = static_cast<float> (channelSigns[(size_t) c]);
            kernels.addSigned (decisionRe.data(), spectraRe.data() + (size_t) c * binCount, sign, binCount);
            kernels.addSigned (decisionIm.data(), spectraIm.data() + (size_t) c * binCount, sign, binCount);
        }
    }

    if (grain.stretch == 1.0)
        return; // the group delay only matters when the stretch scales it

    // Group delay per bin from the time-weighted transform: Re (T conj (D)) / |D|^2, of the
    // decision grain (channel 0 never changes sign) with each frame times its offset from the centre.
    if (channels > 1)
    {
        float* weighted = weightedBuffer.data();
        std::copy (g0, g0 + n, weighted);
        for (int c = 1; c < channels; ++c)
            kernels.addSigned (weighted, channelGrains.data() + (size_t) c * n,
                               static_cast<float> (channelSigns[(size_t) c]), n);
        kernels.weightByTime (weighted, weighted, n);
    }
    else
    {
        kernels.weightByTime (g0, weightedBuffer.data(), n);
    }
    fft.forward (weightedBuffer.data(), weightedRe.data(), weightedIm.data());

    kernels.groupDelays (decisionSpectrumRe(), decisionSpectrumIm(), weightedRe.data(), weightedIm.data(),
                         binCount, static_cast<float> (grain.fraction), static_cast<float> (half),
                         groupDelay.data());
}

int GrainStretcher::findOnset (const float* data, std::intptr_t stride, int head, int tail) noexcept
{
    const int n = grainLength;
    const int end = n - tail;
    const int blockCount = n / onsetBlock;
    if (blockCount < 2 * onsetSpanBlocks)
        return -1;

    // Energy per block of onsetBlock frames over all channels; muted frames count as silence.
    std::fill (blockEnergy.begin(), blockEnergy.end(), 0.0f);
    for (int c = 0; c < channels; ++c)
        kernels.addBlockEnergies (data + c * stride, onsetBlock, blockCount, head, end, blockEnergy.data());
    double* sums = energySums.data();
    sums[0] = 0.0;
    for (int j = 0; j < blockCount; ++j)
        sums[j + 1] = sums[j] + blockEnergy[(size_t) j];
    const double total = sums[blockCount];
    if (!(total > 0.0 && total < std::numeric_limits<double>::max()))
        return -1; // silence, or input that is not finite

    // The block boundary where the energy of the following span most exceeds that of the span
    // before, by more than onsetRatio, the span holding a share of the grain's energy.
    const int span = onsetSpanBlocks;
    const double floor = 1.0e-6 * total * span / blockCount;
    const double least = onsetShare * total * span / blockCount;
    int best = -1;
    double bestAfter = onsetRatio, bestBefore = 1.0; // the ratio to beat
    for (int j = span; j + span <= blockCount; ++j)
    {
        const double after = sums[j + span] - sums[j] + floor;
        const double before = sums[j] - sums[j - span] + floor;
        if (after * bestBefore > bestAfter * before && after > least)
        {
            bestAfter = after;
            bestBefore = before;
            best = j;
        }
    }
    if (best < 0)
        return -1;

    // The onset frame is where the span's energy above the level before it starts: its first
    // fiftieth (a click: the click itself).
    const double background = (sums[best] - sums[best - span]) / (span * onsetBlock);
    const double start = 0.02 * (sums[best + span] - sums[best] - background * span * onsetBlock);
    const int first = best * onsetBlock, last = std::min ((best + span) * onsetBlock, end) - 1;
    double excess = 0.0;
    for (int i = std::max (first, head); i < last; ++i)
    {
        double e = 0.0;
        for (int c = 0; c < channels; ++c)
            e += static_cast<double> (data[c * stride + i]) * data[c * stride + i];
        excess += e - background;
        if (excess > start)
            return i;
    }
    return last;
}

void GrainStretcher::synthesiseGrain (Bungee::OutputChunk& outputChunk) noexcept
{
    assert (stage == Stage::synthesise && "synthesiseGrain must follow analyseGrain");
    if (stage == Stage::specify)
    {
        // No grain was specified: the pipeline still advances, by an invalid grain.
        grains[specifiedCount % grainSlots] = invalidGrain;
        grains[specifiedCount % grainSlots].ratio = grainAt (specifiedCount - 1).ratio;
        ++specifiedCount;
    }
    stage = Stage::specify;

    const Grain& grain = grainAt (specifiedCount - 1);
    if (grain.valid && grain.analysed)
    {
        synthesise (grain);
        lastValidGrain = specifiedCount - 1;
    }
    else
    {
        phaseLocker.reset();
    }
    emitSegment (outputChunk);
}

void GrainStretcher::synthesise (const Grain& grain) noexcept
{
    PhaseLocker::Grain decision;
    decision.re = decisionSpectrumRe();
    decision.im = decisionSpectrumIm();
    decision.groupDelay = grain.stretch != 1.0 ? groupDelay.data() : nullptr;
    decision.centreHop = grain.centreHop;
    decision.fractionStep = grain.fractionStep;
    decision.synthesisHop = hop;
    decision.stretch = grain.stretch;
    decision.fresh = grain.fresh;
    decision.transient = grain.transient;
    decision.onset = grain.onset;
    phaseLocker.process (decision);

    // Rotation per bin, plus the linear phase that moves the analysis from the whole-frame centre
    // to the exact grain position.
    const float shift = static_cast<float> (2.0 * pi * grain.fraction / grainLength);
    kernels.phasors (phaseLocker.rotations(), shift, phasorRe.data(), phasorIm.data(), binCount);

    // Shifting up folds everything above Nyquist / ratio back down: clear it first.
    if (grain.ratio > 1.0)
    {
        const int keep = static_cast<int> ((grainLength / 2) / grain.ratio);
        for (int m = keep + 1; m < binCount; ++m)
            phasorRe[(size_t) m] = phasorIm[(size_t) m] = 0.0f;
    }

    // The decision spectrum of a mono grain is channel 0's: the phase locker is done with it.
    for (int c = 0; c < channels; ++c)
    {
        float* re = spectraRe.data() + (size_t) c * binCount;
        float* im = spectraIm.data() + (size_t) c * binCount;
        kernels.rotate (re, im, phasorRe.data(), phasorIm.data(), binCount);
        fft.inverse (re, im, timeBuffer.data());
        kernels.overlapAdd (overlapAdd.data() + (size_t) c * olaLength + history, timeBuffer.data(),
                            synthesisWindow.data(), 4 * hop, grainLength);
    }
}

void GrainStretcher::emitSegment (Bungee::OutputChunk& outputChunk) noexcept
{
    const std::int64_t newest = specifiedCount - 1;
    const Grain& begin = grainAt (newest - 2);
    const Grain& end = grainAt (newest - 1);

    lastSegmentPhase = resampler.getPosition();
    const int frames = resampler.process (segmentPointers.data(), channels, hop, begin.ratio, end.ratio,
                                          outputPointers.data(), maxOutputFrames);

    outputChunk.data = output.data();
    outputChunk.frameCount = frames;
    outputChunk.channelStride = maxOutputFrames;
    outputChunk.request[0] = &begin.request;
    outputChunk.request[1] = &end.request;

    for (int c = 0; c < channels; ++c)
    {
        float* ola = overlapAdd.data() + (size_t) c * olaLength;
        std::memmove (ola, ola + hop, sizeof (float) * (size_t) (olaLength - hop));
        std::fill (ola + olaLength - hop, ola + olaLength, 0.0f);
    }
}

bool GrainStretcher::isFlushed() const noexcept
{
    const std::int64_t synthesised = stage == Stage::specify ? specifiedCount : specifiedCount - 1;
    return (synthesised - 1) - lastValidGrain >= 2;
}
