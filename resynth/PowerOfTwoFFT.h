#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Direction of a transform: forward uses exp(-2 pi i ...), inverse exp(+2 pi i ...). Neither scales. */
enum class FFTDirection
{
    forward,
    inverse
};

/**
    Complex FFT of a power-of-two size C on split arrays (real parts and imaginary parts in two
    float arrays).

    A self-sorting (Stockham-style) decimation-in-time FFT: radix-4 passes on top of one radix-2
    pass when log2 (C) is odd. Every pass reads one array and writes another, so results come out
    in natural order without a bit-reversal pass, and the innermost loops run over consecutive
    elements of every array so that they vectorise.

    Where the process runs the AVX2/FMA path (corvane::simd::activePath()) and C is at least 64,
    run takes that path's passes instead (PowerOfTwoFFTAvx2.cpp): self-sorting passes of radix 8
    and 4, eight lanes wide, every pass reading its twiddles from a table in the order it uses them. The path is chosen in setSize, never per call.
    transform always runs the baseline passes.

    setSize allocates; transform and run never do. One object runs one transform at a time.
*/
class PowerOfTwoFFT final
{
public:
    PowerOfTwoFFT() = default;

    /** Fills the twiddle table and sizes the scratch for transforms of size C (a power of two, or 0). */
    void setSize (std::uint64_t coreSize);

    /** The transform size C. */
    std::uint64_t size() const noexcept { return scratch.size() / 2; }

    /** Number of entries in the twiddle table: floor (3 C / 4). */
    std::size_t twiddleCount() const noexcept { return twiddles.size(); }

    /**
        m-point DFT of `stride` interleaved columns: element t of column j is read from
        in[t * stride + j], element f of its transform written to out[f * stride + j]. m is a power
        of two that divides C, and m * stride is at most C for the twiddles to line up (the top call
        is m = C, stride = 1). in, out and tmp must be three distinct arrays of m * stride values per
        component; in is only read.
    */
    template <FFTDirection direction>
    void transform (std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm, float* outRe,
                    float* outIm, float* tmpRe, float* tmpIm) const noexcept;

    /** The whole C-point transform from in to out (distinct arrays), using the object's own scratch. */
    template <FFTDirection direction>
    void run (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    /** The vector passes of the AVX2/FMA path, in the order they run. */
    enum class PassKind : std::uint8_t
    {
        firstRadix4,   ///< 4-point DFTs of C / 4 columns, no twiddles (even powers of two)
        firstRadix8,   ///< 8-point DFTs of C / 8 columns, no twiddles (odd powers of two)
        radix4,        ///< radix-4 pass whose stride is a multiple of the vector width
        radix8,        ///< radix-8 pass whose stride is a multiple of the vector width
        radix4Stride4, ///< radix-4 pass of stride 4: two groups per vector
        radix4Stride1  ///< the outermost radix-4 pass: eight groups per vector
    };

    struct Pass
    {
        PassKind kind = PassKind::radix4;
        std::uint64_t m = 0;           ///< points per column after the pass
        std::uint64_t stride = 0;      ///< columns, C / m
        std::size_t twiddleOffset = 0; ///< first float of the pass's twiddles in passTwiddles
    };

    /** The AVX2/FMA path's passes; empty when run takes the baseline passes. */
    const std::vector<Pass>& vectorPasses() const noexcept { return passes; }

private:
    void planVectorPasses();

    template <FFTDirection direction>
    void runVectorPasses (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept;

    template <FFTDirection direction>
    void radix4Pass (std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm,
                     float* outRe, float* outIm) const noexcept;

    // twiddles[t] = exp (-2 pi i t / C); the radix-4 passes never read an index at or above 3 C / 4.
    std::vector<std::complex<float>> twiddles;
    // C real parts, then C imaginary parts; also tells the size.
    std::vector<float> scratch;
    // The AVX2/FMA path: its passes, and their twiddles exp (-2 pi i t / C) laid out pass after
    // pass in the order each pass reads them.
    std::vector<Pass> passes;
    std::vector<float> passTwiddles;
};
