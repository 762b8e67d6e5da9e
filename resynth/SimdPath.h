#pragma once

/**
    Which code path the DSP's hot loops take on this machine.

    Hot loops exist twice where it pays: compiled for baseline x86-64 (SSE2) and compiled for
    AVX2 with FMA (sources named *Avx2.cpp, built with -mavx2 -mfma). Objects pick their path once,
    when they are set up (never per call), so one object renders deterministically; all objects of
    a process take the same path.

    The path is the AVX2/FMA one when the CPU has both and the environment variable CORVANE_SIMD is
    not "baseline"; the tests run once more with CORVANE_SIMD=baseline so that both paths are
    checked on every machine that has AVX2.
*/
namespace corvane::simd
{
enum class Path
{
    baseline,
    avx2fma
};

/** True when this CPU can run the AVX2/FMA path. */
bool avx2fmaSupported() noexcept;

/** The path every DSP object of this process takes; decided on the first call and then fixed. */
Path activePath() noexcept;

/** Name of a path for logs and benchmark output: "baseline" or "avx2+fma". */
const char* pathName (Path path) noexcept;
} // namespace corvane::simd
