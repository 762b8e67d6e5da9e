/*
 * Exposes GrainStretcher through the C function table that getFunctionsBungeeBasic exports. create
 * allocates an instance and hands it out as an opaque void pointer. Every other entry casts that
 * pointer back with stretcherOf, dereferences the request or chunk pointer it was given, and
 * forwards the call. The grain-call order that GrainStretcher asserts (specify, analyse,
 * synthesise) is left to the caller.
 */
#include "stretcher/BungeeBasic.h"

#include "stretcher/GrainStretcher.h"

#include <new>

namespace
{
// Precondition: implementation is a pointer returned by create and not yet passed to destroy.
GrainStretcher& stretcherOf (void* implementation) noexcept
{
    return *static_cast<GrainStretcher*> (implementation);
}

const GrainStretcher& stretcherOf (const void* implementation) noexcept
{
    return *static_cast<const GrainStretcher*> (implementation);
}

const char* edition()
{
    return "Basic";
}

const char* version()
{
    return "1.0.0";
}

void* create (Bungee::SampleRates sampleRates, int channelCount, int log2SynthesisHopAdjust)
{
    // No exception may cross the C table: a failed allocation yields no instance.
    try
    {
        return new GrainStretcher (sampleRates, channelCount, log2SynthesisHopAdjust);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// Deleting a null pointer does nothing, so destroying the nullptr from a failed create is
// harmless.
void destroy (void* implementation)
{
    delete static_cast<GrainStretcher*> (implementation);
}

// Any nonzero C int enables instrumentation.
void enableInstrumentation (void* implementation, int enable)
{
    stretcherOf (implementation).enableInstrumentation (enable != 0);
}

int maxInputFrameCount (const void* implementation)
{
    return stretcherOf (implementation).maxInputFrameCount();
}

void preroll (const void* implementation, Bungee::Request* request)
{
    stretcherOf (implementation).preroll (*request);
}

void next (const void* implementation, Bungee::Request* request)
{
    stretcherOf (implementation).next (*request);
}

Bungee::InputChunk specifyGrain (void* implementation, const Bungee::Request* request,
                                 double bufferStartPosition)
{
    return stretcherOf (implementation).specifyGrain (*request, bufferStartPosition);
}

void analyseGrain (void* implementation, const float* data, std::intptr_t channelStride,
                   int muteFrameCountHead, int muteFrameCountTail)
{
    stretcherOf (implementation).analyseGrain (data, channelStride, muteFrameCountHead, muteFrameCountTail);
}

void synthesiseGrain (void* implementation, Bungee::OutputChunk* outputChunk)
{
    stretcherOf (implementation).synthesiseGrain (*outputChunk);
}

bool isFlushed (const void* implementation)
{
    return stretcherOf (implementation).isFlushed();
}

// Aggregate initialisation is positional, so these entries must follow the field order of
// Bungee::Functions.
constexpr Bungee::Functions functions{
    edition, version, create,       destroy,      enableInstrumentation, maxInputFrameCount,
    preroll, next,    specifyGrain, analyseGrain, synthesiseGrain,       isFlushed
};
} // namespace

// Points to a namespace-scope constant, so every call returns the same table.
extern "C" const Bungee::Functions* getFunctionsBungeeBasic()
{
    return &functions;
}
