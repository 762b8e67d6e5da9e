#include "resynth/ResynthKernels.h"

#include "resynth/ResynthKernelLoops.h"

namespace corvane::resynth_avx2
{
// ResynthKernelsAvx2.cpp: the same loops compiled for AVX2.
const ResynthKernels& kernels() noexcept;
} // namespace corvane::resynth_avx2

const ResynthKernels& ResynthKernels::forPath (corvane::simd::Path path) noexcept
{
    if (path == corvane::simd::Path::avx2fma)
        return corvane::resynth_avx2::kernels();
    return kernelTable;
}
