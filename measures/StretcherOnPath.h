#pragma once

#include "resynth/SimdPath.h"
#include "stretcher/BungeeBasic.h"
#include "stretcher/GrainStretcher.h"

/** The stretcher's function table, creating its instances on one code path of its hot loops, so
    that tests and benchmarks can run both paths in one process. */
template <corvane::simd::Path path>
const Bungee::Functions& stretcherFunctionsOn()
{
    static const Bungee::Functions functions = []
    {
        Bungee::Functions f = *getFunctionsBungeeBasic();
        f.create = [] (Bungee::SampleRates rates, int channels, int adjust) -> void*
        { return new GrainStretcher (rates, channels, adjust, path); };
        return f;
    }();
    return functions;
}
