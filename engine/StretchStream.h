#pragma once

#include "engine/BungeeStretcher.h"

#include <cstdint>
#include <vector>

/**
    A block stream over the grain stretcher: each call appends one block of input and returns the
    requested, possibly fractional, number of output frames at speed inFrames / outFrames and the
    given pitch ratio. The fraction of a frame not produced is carried, so that over many calls the
    total produced stays within half a frame of the total requested.

    The input is held in a buffer of fixed capacity (the stretcher's maxInputFrameCount + 256
    frames per channel); frames that no grain needs any more are dropped by moving the held frames
    to the front. Nothing is allocated after construction.

    Renderer thread only. Does not own the stretcher, which must outlive the stream.
*/
class StretchStream final
{
public:
    /** Extra input capacity beyond the stretcher's maximal chunk: one sub-block of the engine. */
    static constexpr int maximumBlockFrames = 256;

    /** startPosition: stream position of the first input frame; a stream counts from 0, tests start
        far out to see that nothing depends on it. */
    StretchStream (int numChannels, BungeeStretcher& stretcher, std::int64_t startPosition = 0);

    /**
        Consumes inFrames frames from input (numChannels pointers) and writes nearest (owed +
        outFrames) frames to output (numChannels pointers, each with room for outFrames + 1 frames),
        from index 0. Returns the number of frames written. pitch is a frequency ratio.
        inFrames >= 0 (at most maximumBlockFrames at speeds near 1), outFrames >= 1.
    */
    int process (const float* const* input, float* const* output, int inFrames, double outFrames,
                 double pitch);

    int getCapacity() const noexcept { return capacity; }

    /** Stream positions (input frames since construction) of the frames held, [begin, end). */
    std::int64_t getBufferBegin() const noexcept { return bufferBegin; }
    std::int64_t getBufferEnd() const noexcept { return bufferEnd; }

    /** Output asked for but not produced yet: the fraction carried to the next call. */
    double getOwed() const noexcept { return owed; }

private:
    void appendInput (int n, const float* const* channels);
    void grainStep (int inFrames, double outFrames, int produced);

    const int numChannels;
    BungeeStretcher& stretcher;
    const int maxChunkFrames;
    const int capacity;
    const int bufferChannels;
    std::vector<float> samples; // channel after channel, capacity frames each
    // Stream positions are 64-bit: a renderer runs for days, and 32 bits would wrap after 13.5
    // hours at 44.1 kHz. The stretcher sees chunks relative to bufferBegin.
    std::int64_t bufferBegin = 0;
    std::int64_t bufferEnd = 0;

    /** Input frames, in stream positions, that the grain specified last needs. */
    struct Chunk
    {
        std::int64_t begin = 0, end = 0;
    };

    Chunk inputChunk;
    Bungee::Request request;
    Bungee::OutputChunk outputChunk{ nullptr, 0, 0, { nullptr, nullptr } };
    int consumed = 0;
    double owed = 0.0;
};
