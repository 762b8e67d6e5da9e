#pragma once

#include <juce_core/juce_core.h>

namespace corvane::ara
{
/** Reads a document archive the host hands over for restoring. Document controller thread. */
class ARAInputStream final : public juce::InputStream
{
public:
    explicit ARAInputStream (const juce::MemoryBlock& archive);

    juce::int64 getTotalLength() override { return input.getTotalLength(); }
    bool isExhausted() override { return input.isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return input.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return input.setPosition (newPosition); }

    /** True when a read asked for more than the archive held. */
    bool failed() const noexcept { return failure; }

private:
    juce::MemoryInputStream input;
    bool failure = false;
};
} // namespace corvane::ara
