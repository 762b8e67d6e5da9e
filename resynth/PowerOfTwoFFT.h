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

    setSize allocates; transform never does. One object runs one transform at a time.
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

private:
    template <FFTDirection direction>
    void radix4Pass (std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm,
                     float* outRe, float* outIm) const noexcept;

    // twiddles[t] = exp (-2 pi i t / C); the radix-4 passes never read an index at or above 3 C / 4.
    std::vector<std::complex<float>> twiddles;
    // C real parts, then C imaginary parts; also tells the size.
    std::vector<float> scratch;
};
