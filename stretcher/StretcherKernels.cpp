#include "stretcher/StretcherKernels.h"

#include "stretcher/StretcherLoops.h"

// The baseline x86-64 build of the hot loops.
const StretcherKernels StretcherKernels::baselineTable = kernelTable ("baseline");

const StretcherKernels& StretcherKernels::forPath (corvane::simd::Path path) noexcept
{
    return path == corvane::simd::Path::avx2fma ? avx2fmaTable : baselineTable;
}
