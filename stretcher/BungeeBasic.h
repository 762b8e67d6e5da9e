#pragma once

#include <cstdint>

/**
    The grain interface of the stretcher, in C layout so that the table can cross a module boundary.

    The caller drives the stretcher grain by grain: `specifyGrain` names the input position of the
    next grain and returns the input frames it needs, `analyseGrain` takes those frames, and
    `synthesiseGrain` returns the next hop of output. The three calls come in that order, cycle after
    cycle (the first cycle of an instance may begin with `specifyGrain` alone).
*/
namespace Bungee
{
struct SampleRates
{
    int input;
    int output;
};

/** One grain. `position` is the grain centre in input frames; NaN marks an invalid grain. */
struct Request
{
    double position;
    double speed; ///< input frames per output frame; used only when the hop cannot be taken from positions
    double pitch; ///< frequency multiplier, 1 leaves the pitch unchanged
    bool reset;   ///< forget earlier grains: phases restart from the analysis
    int resampleMode; ///< 0: pitch is realised by resampling the output
};

/** Input frames [begin, end), relative to the buffer start position passed to `specifyGrain`. */
struct InputChunk
{
    int begin;
    int end;
};

/**
    One hop of non-interleaved output: channel c starts at data + c * channelStride. Valid until the
    next `synthesiseGrain`; the two requests (the grains at the chunk's begin and end) stay valid
    across one more `specifyGrain`.
*/
struct OutputChunk
{
    float* data;
    int frameCount;
    std::intptr_t channelStride;
    const Request* request[2];
};

/** The function table, twelve entries in this order. */
struct Functions
{
    const char* (*edition)();
    const char* (*version)();
    void* (*create) (SampleRates sampleRates, int channelCount, int log2SynthesisHopAdjust);
    void (*destroy) (void* implementation);
    void (*enableInstrumentation) (void* implementation, int enable);
    int (*maxInputFrameCount) (const void* implementation);
    void (*preroll) (const void* implementation, Request* request);
    void (*next) (const void* implementation, Request* request);
    InputChunk (*specifyGrain) (void* implementation, const Request* request, double bufferStartPosition);
    void (*analyseGrain) (void* implementation, const float* data, std::intptr_t channelStride,
                          int muteFrameCountHead, int muteFrameCountTail);
    void (*synthesiseGrain) (void* implementation, OutputChunk* outputChunk);
    bool (*isFlushed) (const void* implementation);
};
} // namespace Bungee

/** The stretcher's function table; exported from the plug-in modules. */
extern "C" __attribute__ ((visibility ("default"))) const Bungee::Functions* getFunctionsBungeeBasic();
