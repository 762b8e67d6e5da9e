#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    The latency-aligned dry signal standing in for what is not heard of a renderer, so that a
    renderer that falls behind, or that starts afresh, loses only the double.

    A renderer's output holds its double and, without wet only, the dry signal it mixed in itself.
    Where its owner hears it only in part (a RendererFade's gains) or where it delivered only part
    of its output (the fades into and out of an underrun, 0 where nothing came; its output already
    faded by them), the owner's own dry signal makes up the rest at the fallback level: 1, or 0
    with wet only.

    Used by the processor's single road and by each ARA region with a single renderer. Threads:
    the owner's audio thread; no allocation.
*/
class DryStandIn final
{
public:
    /**
        Sample i of every channel the two buffers share becomes
            dry x level x (1 - heard[i] x delivered[i]) + rendered x heard[i],
        for every sample of rendered (dry holds at least as many). A null heard or delivered counts
        as 1 throughout; level glides from its current value as the copy given does.
    */
    static void mix (juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& dry,
                     const float* heard, const float* delivered, juce::SmoothedValue<float> level) noexcept;
};
