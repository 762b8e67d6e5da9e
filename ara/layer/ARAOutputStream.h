#pragma once

#include <juce_core/juce_core.h>

namespace corvane::ara
{
/** Writes a document archive for the host to store. Document controller thread. */
class ARAOutputStream final : public juce::OutputStream
{
public:
    /** Writes into the archive, replacing what it held. */
    explicit ARAOutputStream (juce::MemoryBlock& archive);

    void flush() override { output.flush(); }
    bool setPosition (juce::int64 newPosition) override { return output.setPosition (newPosition); }
    juce::int64 getPosition() override { return output.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return output.write (data, numBytes); }

private:
    juce::MemoryOutputStream output;
};
} // namespace corvane::ara
