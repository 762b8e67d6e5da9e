// The resynthesis engine's loops compiled for AVX2 (see corvane_avx2_sources); only ever called
// after corvane::simd::activePath() has chosen that path.

#include "resynth/ResynthKernelLoops.h"

namespace corvane::resynth_avx2
{
const ResynthKernels& kernels() noexcept
{
    return kernelTable;
}
} // namespace corvane::resynth_avx2
