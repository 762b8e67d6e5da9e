#pragma once

#include "stretcher/StretcherKernels.h"

#include <vector>

/**
    Band-limited resampling of the synthesised signal, by which the stretcher realises pitch: one
    segment at a time, reading the segment at a step (the resampling ratio) that ramps linearly from
    one value to another across it. The read position carries over from segment to segment.

    Interpolation is a Kaiser-windowed sinc of 2 * halfWidth taps from a polyphase table: the
    weights of a read position lie between two neighbouring phases of the table and are
    interpolated linearly between them, all taps at once in vector registers, and each output frame
    is a vector sum. A read position on a whole frame copies that frame, so a ratio of 1 from a
    whole position is exact. Allocates in the constructor only.
*/
class OutputResampler final
{
public:
    static constexpr int halfWidth = 8;
    static constexpr int taps = 2 * halfWidth;
    static constexpr int phases = 512;

    explicit OutputResampler (const StretcherKernels& kernels);

    /** Forgets the carried read position. */
    void reset() noexcept { position = 0.0; }

    /**
        Reads one segment of `length` frames. Each input pointer points at the segment's first frame
        and must be readable from halfWidth - 1 frames before it to halfWidth frames past its end.
        Returns the number of frames written to every output channel (at most maxFrames).
    */
    int process (const float* const* input, int channels, int length, double ratioBegin, double ratioEnd,
                 float* const* output, int maxFrames) noexcept;

    /** Read position within the next segment, in frames from its start. */
    double getPosition() const noexcept { return position; }

private:
    const StretcherKernels& kernels;
    // taps values per phase, phases + 1 phases (the last equals the first, shifted by one frame).
    std::vector<float> table;
    double position = 0.0;
};
