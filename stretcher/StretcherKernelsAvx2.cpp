#include "stretcher/StretcherKernels.h"

#include "stretcher/StretcherLoops.h"

// The AVX2/FMA build of the hot loops (compiled with -mavx2 -mfma): only reached through
// StretcherKernels::forPath once that path has been chosen. The table itself is constant data, so
// nothing here runs before then.
const StretcherKernels StretcherKernels::avx2fmaTable = kernelTable ("avx2+fma");
