#include "engine/StretchStream.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/** Nearest integer, halves away from zero. */
long nearest (double x) noexcept
{
    return std::lround (x);
}
} // namespace

StretchStream::StretchStream (int channelCount, BungeeStretcher& holder, std::int64_t startPosition)
    : numChannels (channelCount)
    , stretcher (holder)
    , maxChunkFrames (holder.functions().maxInputFrameCount (holder.instance()))
    , capacity (maxChunkFrames + maximumBlockFrames)
    , bufferChannels (channelCount)
    , samples (static_cast<size_t> (bufferChannels) * static_cast<size_t> (capacity), 0.0f)
    , bufferBegin (startPosition)
    , bufferEnd (startPosition)
    , inputChunk{ startPosition, startPosition }
    , request{ std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, false, 0 }
{
}

void StretchStream::appendInput (int n, const float* const* channels)
{
    int skip = 0;
    if (inputChunk.begin < bufferEnd)
    {
        // Frames before the chunk of the grain specified last are no longer needed.
        if (bufferBegin < inputChunk.begin)
        {
            const auto keep = static_cast<int> (bufferEnd - inputChunk.begin);
            const auto from = static_cast<int> (inputChunk.begin - bufferBegin);
            for (int c = 0; c < bufferChannels; ++c)
            {
                float* channel = samples.data() + static_cast<size_t> (c) * capacity;
                std::memmove (channel, channel + from, sizeof (float) * static_cast<size_t> (keep));
            }
            bufferBegin = inputChunk.begin;
        }
    }
    else
    {
        // The grain needs nothing that is held: drop it all, and any leading input it will not read.
        bufferBegin = bufferEnd;
        skip = static_cast<int> (std::min<std::int64_t> (n, inputChunk.begin - bufferEnd));
    }

    // Beyond the capacity (a caller outside its limits) the oldest frames go; a grain that still
    // wanted them sees them as muted.
    auto held = static_cast<int> (bufferEnd - bufferBegin);
    const int incoming = n - skip;
    if (held + incoming > capacity)
    {
        const int drop = std::min (held, held + incoming - capacity);
        for (int c = 0; c < bufferChannels; ++c)
        {
            float* channel = samples.data() + static_cast<size_t> (c) * capacity;
            std::memmove (channel, channel + drop, sizeof (float) * static_cast<size_t> (held - drop));
        }
        bufferBegin += drop;
        held -= drop;
    }
    const int extra = std::max (0, incoming - capacity); // only when a block alone exceeds the capacity
    const int written = incoming - extra;

    for (int c = 0; c < bufferChannels; ++c)
    {
        float* destination = samples.data() + static_cast<size_t> (c) * capacity + held;
        if (channels != nullptr)
            std::memcpy (destination, channels[c] + skip + extra,
                         sizeof (float) * static_cast<size_t> (written));
        else
            std::fill (destination, destination + written, 0.0f);
    }

    bufferBegin += skip + extra;
    bufferEnd += n;
}

void StretchStream::grainStep (int inFrames, double outFrames, int produced)
{
    const Bungee::Functions& functions = stretcher.functions();
    void* const instance = stretcher.instance();

    if (!std::isnan (request.position))
    {
        // Frames of the chunk before the first held frame or after the last appended one are
        // declared muted, so the stretcher never reads them.
        const float* data = samples.data() + (inputChunk.begin - bufferBegin);
        functions.analyseGrain (instance, data, capacity, static_cast<int> (bufferBegin - inputChunk.begin),
                                static_cast<int> (inputChunk.end - bufferEnd));
        functions.synthesiseGrain (instance, &outputChunk);
        consumed = 0;
    }

    // The grain sits half a maximal chunk before the newest input frame, moved back by the input
    // equivalent of the output still to be produced in this call.
    const long x = nearest (outFrames);
    const double position = static_cast<double> (bufferEnd - maxChunkFrames / 2) -
                            static_cast<double> (x - produced) * inFrames / x;
    request.reset = !(position > request.position);
    request.position = position;

    // The chunk comes back relative to the buffer start passed, which keeps its ints small.
    const auto base = bufferBegin;
    const auto chunk = functions.specifyGrain (instance, &request, static_cast<double> (base));
    inputChunk = { base + chunk.begin, base + chunk.end };
}

int StretchStream::process (const float* const* input, float* const* output, int inFrames, double outFrames,
                            double pitch)
{
    assert (inFrames >= 0 && outFrames >= 1.0);

    appendInput (inFrames, input);

    request.speed = inFrames / outFrames;
    request.pitch = pitch;
    owed += outFrames;
    const long target = nearest (owed);
    if (target <= 0)
        return 0;

    int produced = 0;
    for (bool first = true;; first = false)
    {
        // Output left over from the previous call is used before any new grain.
        if (!first)
            grainStep (inFrames, outFrames, produced);

        const Bungee::Request* begin = outputChunk.request[0];
        if (begin != nullptr && !std::isnan (begin->position))
        {
            const int k =
                static_cast<int> (std::min<long> (outputChunk.frameCount - consumed, target - produced));
            for (int c = 0; c < numChannels; ++c)
                std::memcpy (output[c] + produced,
                             outputChunk.data + c * outputChunk.channelStride + consumed,
                             sizeof (float) * static_cast<size_t> (k));
            produced += k;
            consumed += k;
        }

        if (produced == target)
            break;
    }

    owed -= produced;
    return produced;
}
