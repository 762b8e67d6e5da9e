// Counts heap allocations made by the processing calls after configure: there must be none.

#include "resynth/RealFFT.h"
#include "resynth/ResynthEngine.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
TEST (ResynthAllocation, ProcessAllocatesNothing)
{
    for (const int channels : { 1, 2 })
    {
        ResynthEngine engine (260902);
        // configure runs before counting starts, so any buffers it sizes are left out of the
        // count.
        engine.configure (channels, 5292, 1323);
        engine.setTransposeSemitones (0.3f);

        // Both channel rows exist even in mono. Output holds 1024 samples, so the largest request
        // of 600 fits.
        std::vector<std::vector<float>> input (2, std::vector<float> (256)),
            output (2, std::vector<float> (1024));
        for (std::size_t i = 0; i < 256; ++i)
            input[0][i] = input[1][i] = 0.3f * static_cast<float> (std::sin (0.05 * static_cast<double> (i)));
        const float* in[2] = { input[0].data(), input[1].data() };
        float* out[2] = { output[0].data(), output[1].data() };
        std::vector<float> silence (256, 0.0f);
        const float* silent[2] = { silence.data(), silence.data() };

        const long count = allocationsDuring (
            [&]
            {
                // Stretch, compress, stretch above 2, transposition changes, empty calls, then a silent
                // stretch long enough for the pass-through and its reset.
                for (int call = 0; call < 200; ++call)
                {
                    // The cycle of three output counts compresses with 200, stretches slightly
                    // with 259, and stretches by more than 2 with 600 (600 / 256 ≈ 2.34).
                    const int outputs = call % 3 == 0 ? 259 : (call % 3 == 1 ? 200 : 600);
                    // Every fifth call sets 0 semitones; the others step through 0.0 to 0.6, so
                    // the factor changes on most calls.
                    engine.setTransposeSemitones (call % 5 == 0 ? 0.0f
                                                                : 0.1f * static_cast<float> (call % 7));
                    engine.process (in, 256, out, outputs);
                }
                engine.process (in, 256, out, 0);
                engine.process (in, 0, out, 300);
                for (int call = 0; call < 60; ++call)
                    engine.process (silent, 256, out, 260);
                // This loud call after the silent run ends the pass-through inside the counted
                // region.
                engine.process (in, 256, out, 256);
            });
        EXPECT_EQ (count, 0) << channels << " channel(s)";
    }
}

TEST (ResynthAllocation, TransformsAllocateNothing)
{
    RealFFT real;
    // Sizes are set before counting, so the calls below only use what setSize prepared.
    real.setSize (4096);
    SplitComplexFFT complex;
    complex.setSize (3072);
    std::vector<float> samples (4096, 0.5f), re (3072), im (3072), outRe (3072), outIm (3072);

    const long count = allocationsDuring (
        [&]
        {
            real.forward (samples.data(), re.data(), im.data());
            real.inverse (re.data(), im.data(), samples.data());
            // The two inputs are 3072-sample views of samples that start 1024 apart; both end
            // within the 4096 samples.
            complex.forward (samples.data(), samples.data() + 1024, outRe.data(), outIm.data());
            // re and im from the real transform are reused here as output buffers.
            complex.inverse (outRe.data(), outIm.data(), re.data(), im.data());
        });
    EXPECT_EQ (count, 0);
}
} // namespace
