#pragma once

#include <cstdint>

/**
    How much of a renderer's output is heard, sample by sample, so that the rendered signal never
    starts or stops with a step.

    A renderer that starts while its owner's dry line already holds signal (built or reset in the
    middle of a stream) delivers latency samples of nothing rendered from its input before its
    first real output, and then the input it was given faded in over fadeLength samples (so that
    its double starts from silence, wherever in the stream that is). It is silent until its output
    is real and whole, and fades in over fadeLength samples afterwards. A
    renderer that is no longer wanted (its kind is about to change) fades out. One that starts
    together with a fresh dry line is heard at once: both begin from silence alike.

    Threads: the owner's audio thread only; no allocation.
*/
class RendererFade final
{
public:
    /** Sets the fade length: 20 ms at the sample rate, at least one sample. */
    void prepare (double sampleRate) noexcept;

    /** The renderer (re)starts now: silent until its first real output, then fades in. */
    void restart() noexcept;

    /** The renderer starts together with a fresh dry line: heard at once. */
    void startHeard() noexcept;

    /** The renderer is not ready and delivers nothing: nothing of it is heard from now on. */
    void silence() noexcept;

    /**
        Gains of the numSamples samples the renderer has just delivered (from latency + fadeLength
        samples after its start on they are its real, whole output). While wanted, the gain rises to
        1 over the fade once the output is real and whole; otherwise it falls to 0. Returns true when every gain is 1:
        the output is heard as it is and gains is not written.
    */
    bool apply (int numSamples, int latencySamples, bool wanted, float* gains) noexcept;

    /** True when nothing of the renderer is heard at this moment. */
    bool isSilent() const noexcept { return step == 0; }

    /** True when the renderer is heard in full and stays so while wanted. */
    bool isHeard() const noexcept { return step == fadeLength && !waitingForOutput; }

    int getFadeLength() const noexcept { return fadeLength; }

private:
    int fadeLength = 1;
    int step = 0;                  // gain = step / fadeLength
    bool waitingForOutput = false; // the first real output is still to come
    std::int64_t position = 0;     // output samples since the start
};
