/*
 * Implements the dry delay line as one circular buffer per channel sharing a single write index.
 * prepare sizes the buffers, setDelay moves the read offset and starts a linear crossfade, and
 * process reads each sample frame before writing it. The buffers are sized once in prepare, so
 * process and setDelay never resize them.
 */
#include "engine/DryDelayLine.h"

#include "engine/InputGuard.h"

#include <algorithm>

void DryDelayLine::prepare (int newNumChannels, int newDelaySamples, int maximumDelaySamples)
{
    newNumChannels = std::max (newNumChannels, 1);
    newDelaySamples = std::max (newDelaySamples, 0);
    // Capacity is the largest of the delay, the requested maximum and 1: a delay of 0 with no
    // maximum still gets one slot.
    const auto newCapacity = std::max ({ newDelaySamples, maximumDelaySamples, 1 });

    if (newNumChannels == numChannels && newDelaySamples == delaySamples && newCapacity == capacity &&
        !lines.empty())
        return;

    numChannels = newNumChannels;
    delaySamples = newDelaySamples;
    capacity = newCapacity;
    writeIndex = 0;
    previousDelay = delaySamples;
    crossfadePosition = crossfadeLength = 0;
    frame.assign ((size_t) numChannels, 0.0f);
    lines.assign ((size_t) numChannels, std::vector<float> ((size_t) capacity, 0.0f));
}

void DryDelayLine::clear()
{
    writeIndex = 0;
    crossfadePosition = crossfadeLength = 0;
    std::fill (frame.begin(), frame.end(), 0.0f);

    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
}

void DryDelayLine::setDelay (int newDelaySamples, int crossfadeSamples) noexcept
{
    // A delay equal to the capacity is allowed, since the read happens before the write.
    newDelaySamples = std::clamp (newDelaySamples, 0, std::max (capacity, 0));

    if (newDelaySamples == delaySamples)
        return;

    previousDelay = delaySamples;
    delaySamples = newDelaySamples;
    crossfadePosition = 0;
    // Without lines there is nothing to fade between, so the change takes effect at once.
    crossfadeLength = lines.empty() ? 0 : std::max (crossfadeSamples, 0);
}

int DryDelayLine::readIndexFor (int delay) const noexcept
{
    // Read before the frame is stored at writeIndex, so a delay of `capacity` reads that slot.
    const auto index = writeIndex - delay;
    // With capacity 8, writeIndex 2 and delay 5, the index wraps from -3 to 5.
    return index < 0 ? index + capacity : index;
}

void DryDelayLine::process (juce::AudioBuffer<float>& buffer, int numInputChannels, bool writeBack)
{
    const auto bufferChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    // Without input channels the buffer's first channel still serves as the input.
    const auto inputs = std::max (std::min (numInputChannels, bufferChannels), 1);

    if (bufferChannels <= 0 || numSamples <= 0 || lines.empty())
        return;

    const auto lineChannels = std::min (bufferChannels, numChannels);

    // With delay 0 and a capacity of 1 nothing needs storing; a cleared buffer has only silence to
    // copy.
    if (delaySamples == 0 && crossfadeLength == 0 && capacity <= 1)
    {
        // No delay and none to come: only widen the last input channel onto the channels that
        // have none.
        if (!writeBack || buffer.hasBeenCleared())
            return;

        for (int c = inputs; c < lineChannels; ++c)
            buffer.copyFrom (c, 0, buffer, inputs - 1, 0, numSamples);

        return;
    }

    // Taking write pointers marks the buffer as not clear; without write-back it is only read.
    auto* const* channels = writeBack ? buffer.getArrayOfWritePointers()
                                      : const_cast<float* const*> (buffer.getArrayOfReadPointers());

    for (int s = 0; s < numSamples; ++s)
    {
        // Read the whole frame first: a channel fed from another must see that channel's input.
        for (int j = 0; j < lineChannels; ++j)
            frame[(size_t) j] = InputGuard::guarded (channels[std::min (j, inputs - 1)][s]);

        if (writeBack)
        {
            const auto read = readIndexFor (delaySamples);

            for (int j = 0; j < lineChannels; ++j)
                channels[j][s] = delaySamples == 0 ? frame[(size_t) j] : lines[(size_t) j][(size_t) read];

            if (crossfadePosition < crossfadeLength)
            {
                // The fraction reaches 1 on the fade's last sample: over 4 samples it is 0.25,
                // 0.5, 0.75 and 1.
                const auto t = (float) (crossfadePosition + 1) / (float) crossfadeLength;
                const auto previousRead = readIndexFor (previousDelay);

                for (int j = 0; j < lineChannels; ++j)
                {
                    const auto before =
                        previousDelay == 0 ? frame[(size_t) j] : lines[(size_t) j][(size_t) previousRead];
                    channels[j][s] = before + (channels[j][s] - before) * t;
                }
            }
        }

        // The fade advances even without write-back, so recorded-only blocks still use it up; at
        // its end both counters return to 0.
        if (crossfadePosition < crossfadeLength && ++crossfadePosition == crossfadeLength)
            crossfadePosition = crossfadeLength = 0;

        // Written after the read, so a delay of d returns the sample stored d samples earlier.
        for (int j = 0; j < lineChannels; ++j)
            lines[(size_t) j][(size_t) writeIndex] = frame[(size_t) j];

        if (++writeIndex == capacity)
            writeIndex = 0;
    }
}
