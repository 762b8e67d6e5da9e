// Counts heap allocations made by the stretcher and its stream after construction: there must be none.

#include "engine/StretchStream.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Speeds and pitches as the engine drives them, start-up, silence and a large block included.
TEST (StretcherAllocation, StreamProcessAllocatesNothing)
{
    // Each channel count gets its own stretcher and stream, built here, outside the counted
    // region, so only what `process` allocates is counted.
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
        // The 600 calls go through start-up, many changes of speed and pitch, and repeated
        // stretches of silence before the counters are read.
        for (int call = 0; call < 600; ++call)
        {
            // Per 50 calls, 40 carry a sine that runs on across calls (its argument counts frames
            // from call * 256) and 10 are silent.
            for (auto& channel : in)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] =
                        call % 50 < 40 ? std::sin (0.01f * static_cast<float> (call * 256 + i)) : 0.0f;
            // Output per 256 input frames swings between 186 and 326, so the stream runs both
            // slower and faster than real time; pitch stays between 4 and 10 cents up.
            const double outFrames = 256.0 + 70.0 * std::sin (call * 0.05);
            const double pitch = std::pow (2.0, (7.0 + 3.0 * std::sin (call * 0.13)) / 1200.0);
            // Call 300 passes 2000 frames at once, well above the usual 256 but inside the
            // 4096-frame buffers; its output count is scaled by frames / 256 like every other
            // call.
            const int frames = call == 300 ? 2000 : 256;
            // Only allocations made while the lambda runs are added, summed over all calls, so a
            // single stray allocation anywhere fails the test.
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
