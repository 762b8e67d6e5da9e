// Counts heap allocations made by the stretcher and its stream after construction: there must be none.
// This program replaces the global operator new, which is why it is not part of the shared runner.

#include "engine/StretchStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

void* operator new (std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace
{
template <typename Body>
long allocationsDuring (Body&& body)
{
    allocations = 0;
    counting = true;
    body();
    counting = false;
    return allocations;
}

TEST (StretcherAllocation, CounterSeesAllocations)
{
    std::vector<float> grown;
    EXPECT_EQ (allocationsDuring ([&] { grown.resize (100); }), 1);
}

// Speeds and pitches as the engine drives them, start-up, silence and a large block included.
TEST (StretcherAllocation, StreamProcessAllocatesNothing)
{
    for (const int channels : { 1, 2 })
    {
        BungeeStretcher stretcher (44100, channels);
        StretchStream stream (channels, stretcher);
        std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> (4096)),
            out ((size_t) channels, std::vector<float> (4096));
        std::vector<const float*> inPointers;
        std::vector<float*> outPointers;
        for (int c = 0; c < channels; ++c)
        {
            inPointers.push_back (in[(size_t) c].data());
            outPointers.push_back (out[(size_t) c].data());
        }
        long total = 0;
        for (int call = 0; call < 600; ++call)
        {
            for (auto& channel : in)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] =
                        call % 50 < 40 ? std::sin (0.01f * static_cast<float> (call * 256 + i)) : 0.0f;
            const double outFrames = 256.0 + 70.0 * std::sin (call * 0.05);
            const double pitch = std::pow (2.0, (7.0 + 3.0 * std::sin (call * 0.13)) / 1200.0);
            const int frames = call == 300 ? 2000 : 256;
            total += allocationsDuring (
                [&] {
                    stream.process (inPointers.data(), outPointers.data(), frames, outFrames * frames / 256,
                                    pitch);
                });
        }
        EXPECT_EQ (total, 0) << channels << " channels";
    }
}
} // namespace
