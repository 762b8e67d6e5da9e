#include "resynth/ResynthSTFT.h"

#include <algorithm>
#include <cmath>

namespace
{
// Every window product is at least this after a reset or a move, so reading never divides by 0.
constexpr float productFloor = 1e-30f;

// Power series of the modified Bessel function of order 0, stopped at the first term <= 1e-4.
double besselI0 (double x) noexcept
{
    double term = 1.0, sum = 0.0, k = 0.0;
    do
    {
        k += 1.0;
        sum += term;
        term = term * (x * x) / (4.0 * k * k);
    } while (term > 1e-4);
    return sum;
}

// Calls piece (ringStart, first, length) for the contiguous pieces of count ring positions from
// start on: positions first .. first + length - 1 of the walk lie at ringStart .. ringStart + length
// - 1. The loops over the pieces have no wrap test per sample, so the compiler vectorises them.
template <typename Piece>
void forRingPieces (std::uint64_t start, std::uint64_t count, std::uint64_t ringSize, Piece piece) noexcept
{
    std::uint64_t p = start, first = 0;
    while (first < count)
    {
        const std::uint64_t length = std::min (count - first, ringSize - p);
        piece (p, first, length);
        first += length;
        p += length;
        if (p == ringSize)
            p = 0;
    }
}
} // namespace

std::uint64_t ResynthSTFT::transformSizeFor (std::uint64_t blockLength) noexcept
{
    // A multiple of 4 at least as long as the block whose half has an odd part of 1, 3 or 5 only.
    const std::uint64_t b = ((blockLength + 1) / 2 + 1) / 2;
    std::uint64_t c = 1;
    while (c < b && c < 16)
        c *= 2;
    while (8 * c < b)
        c *= 2;
    std::uint64_t q = (b + c - 1) / c;
    if (q == 7)
        q = 8;
    return 4 * c * q;
}

void ResynthSTFT::configure (std::uint64_t analysisChannelCount, std::uint64_t synthesisChannelCount,
                             std::uint64_t blockLength, std::uint64_t extraInputHistory)
{
    fftSamples = transformSizeFor (blockLength);
    bands = fftSamples / 2;
    analysisChannels = analysisChannelCount;
    synthesisChannels = synthesisChannelCount;
    blockSamples = blockLength;
    inputRingSize = blockLength + extraInputHistory;

    fft.setSize (fftSamples);
    inputRing.assign (analysisChannels * inputRingSize, 0.0f);
    outputSum.assign (synthesisChannels * blockSamples, 0.0f);
    windowProducts.assign (blockSamples, productFloor);
    analysisWindow.assign (blockSamples, 0.0f);
    synthesisWindow.assign (blockSamples, 0.0f);
    spectrumBuffer.assign (std::max (analysisChannels, synthesisChannels) * bands, {});
    timeBuffer.assign (fftSamples, 0.0f);
}

void ResynthSTFT::setInterval (std::uint64_t intervalSamples)
{
    const std::uint64_t length = blockSamples;
    defaultInterval = intervalSamples;
    analysisOffset = synthesisOffset = static_cast<std::int64_t> (length / 2);

    // Kaiser window whose shape follows the overlap; beta 5.7356 at an overlap of 4.
    const double overlap = static_cast<double> (length) / static_cast<double> (intervalSamples);
    double a = overlap + 8.0 / ((overlap + 3.0) * (overlap + 3.0)) + 0.25 * std::max (0.0, 3.0 - overlap);
    a = std::max (a, 2.0);
    const double beta = 3.141592653589793 * std::sqrt (a * a / 4.0 - 1.0);
    const double scale = 1.0 / besselI0 (beta);
    for (std::uint64_t i = 0; i < length; ++i)
    {
        const double x = static_cast<double> (2 * i + 1) / static_cast<double> (length) - 1.0;
        synthesisWindow[i] = static_cast<float> (besselI0 (beta * std::sqrt (1.0 - x * x)) * scale);
    }

    // Squared windows of frames placed every interval then sum to exactly 1 at every sample.
    for (std::uint64_t r = 0; r < intervalSamples && r < length; ++r)
    {
        double sum = 0.0;
        for (std::uint64_t j = r; j < length; j += intervalSamples)
        {
            const float square = synthesisWindow[j] * synthesisWindow[j];
            sum += static_cast<double> (square);
        }
        const double gain = 1.0 / std::sqrt (sum);
        for (std::uint64_t j = r; j < length; j += intervalSamples)
            synthesisWindow[j] = static_cast<float> (static_cast<double> (synthesisWindow[j]) * gain);
    }

    analysisWindow = synthesisWindow;
}

void ResynthSTFT::reset (float productWeight)
{
    const std::uint64_t length = blockSamples;
    inputPosition = length % std::max<std::uint64_t> (inputRingSize, 1);
    outputPosition = 0;
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (outputSum.begin(), outputSum.end(), 0.0f);
    std::fill (spectrumBuffer.begin(), spectrumBuffer.end(), std::complex<float>{});
    std::fill (windowProducts.begin(), windowProducts.end(), 0.0f);

    // The products of a stream of frames every interval that started long ago: going downwards,
    // each entry collects the single-frame products at i, i + I, i + 2 I, ...
    addWindowProducts();
    const auto interval = static_cast<std::int64_t> (defaultInterval);
    for (std::int64_t i = static_cast<std::int64_t> (length) - interval - 1; i >= 0; --i)
        windowProducts[static_cast<std::size_t> (i)] +=
            windowProducts[static_cast<std::size_t> (i + interval)];
    for (auto& product : windowProducts)
        product = productWeight * product + productFloor;

    moveOutput (defaultInterval);
}

void ResynthSTFT::writeInput (std::uint64_t channel, std::uint64_t offset, std::uint64_t count,
                              const float* samples) noexcept
{
    float* const ring = inputRing.data() + channel * inputRingSize;
    forRingPieces ((inputPosition + offset) % inputRingSize, count, inputRingSize,
                   [ring, samples] (std::uint64_t at, std::uint64_t first, std::uint64_t length)
                   { std::copy (samples + first, samples + first + length, ring + at); });
}

void ResynthSTFT::moveInput (std::uint64_t count) noexcept
{
    inputPosition = (inputPosition + count) % inputRingSize;
}

void ResynthSTFT::analyse (std::uint64_t channel, std::uint64_t samplesInPast) noexcept
{
    const std::uint64_t ringSize = inputRingSize, length = blockSamples, n = fftSamples;
    const auto offset = static_cast<std::uint64_t> (analysisOffset);
    const float* const ring = inputRing.data() + channel * ringSize;
    float* const frame = timeBuffer.data();

    // Sample `offset` of the block becomes time 0; the samples before it go to the end of the
    // frame with their sign inverted, which for the half-bin transform places them at negative times.
    const float* const window = analysisWindow.data();
    forRingPieces ((inputPosition + 2 * ringSize - length - samplesInPast) % ringSize, length, ringSize,
                   [=] (std::uint64_t at, std::uint64_t first, std::uint64_t count)
                   {
                       const float* const samples = ring + at;
                       const std::uint64_t before = first < offset ? std::min (count, offset - first) : 0;
                       for (std::uint64_t k = 0; k < before; ++k)
                           frame[n - offset + first + k] = -(window[first + k] * samples[k]);
                       for (std::uint64_t k = before; k < count; ++k)
                           frame[first + k - offset] = samples[k] * window[first + k];
                   });
    std::fill (frame + (length - offset), frame + (n - offset), 0.0f);

    fft.forward (frame, spectrum (channel));
}

void ResynthSTFT::synthesise (std::uint64_t channel) noexcept
{
    if (channel == 0)
        addWindowProducts();

    const std::uint64_t length = blockSamples, n = fftSamples;
    const auto offset = static_cast<std::uint64_t> (synthesisOffset);
    const float* const frame = timeBuffer.data();
    fft.inverse (spectrum (channel), timeBuffer.data());

    float* const sum = outputSum.data() + channel * length;
    const float* const window = synthesisWindow.data();
    forRingPieces (outputPosition, length, length,
                   [=] (std::uint64_t at, std::uint64_t first, std::uint64_t count)
                   {
                       float* const out = sum + at;
                       const std::uint64_t before = first < offset ? std::min (count, offset - first) : 0;
                       for (std::uint64_t k = 0; k < before; ++k)
                           out[k] += -(window[first + k] * frame[n - offset + first + k]);
                       for (std::uint64_t k = before; k < count; ++k)
                           out[k] += frame[first + k - offset] * window[first + k];
                   });
}

void ResynthSTFT::addWindowProducts() noexcept
{
    // The factor N cancels the gain of the unscaled transform pair.
    const auto n = static_cast<float> (fftSamples);
    const std::uint64_t length = blockSamples;
    float* const products = windowProducts.data();
    const float* const analysis = analysisWindow.data();
    const float* const synthesis = synthesisWindow.data();
    forRingPieces (outputPosition, length, length,
                   [=] (std::uint64_t at, std::uint64_t first, std::uint64_t count)
                   {
                       for (std::uint64_t k = 0; k < count; ++k)
                           products[at + k] += analysis[first + k] * synthesis[first + k] * n;
                   });
}

void ResynthSTFT::readOutput (std::uint64_t channel, std::uint64_t offset, std::uint64_t count,
                              float* samples) const noexcept
{
    const std::uint64_t length = blockSamples;
    const float* const sum = outputSum.data() + channel * length;
    const float* const products = windowProducts.data();
    forRingPieces ((outputPosition + offset) % length, count, length,
                   [=] (std::uint64_t at, std::uint64_t first, std::uint64_t pieceLength)
                   {
                       for (std::uint64_t k = 0; k < pieceLength; ++k)
                           samples[first + k] = sum[at + k] / products[at + k];
                   });
}

void ResynthSTFT::moveOutput (std::uint64_t count) noexcept
{
    const std::uint64_t length = blockSamples;
    float* const sums = outputSum.data();
    float* const products = windowProducts.data();
    const std::uint64_t channels = synthesisChannels;
    forRingPieces (outputPosition, count, length,
                   [=] (std::uint64_t at, std::uint64_t, std::uint64_t pieceLength)
                   {
                       for (std::uint64_t channel = 0; channel < channels; ++channel)
                           std::fill (sums + channel * length + at,
                                      sums + channel * length + at + pieceLength, 0.0f);
                       std::fill (products + at, products + at + pieceLength, productFloor);
                   });
    outputPosition = (outputPosition + count) % length;
}
