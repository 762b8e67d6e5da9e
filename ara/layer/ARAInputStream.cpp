/*
 * Reads the host's archive through a memory stream and flags, for good, any read that returns
 * fewer bytes than asked.
 */
#include "ara/layer/ARAInputStream.h"

namespace corvane::ara
{
ARAInputStream::ARAInputStream (const juce::MemoryBlock& archive)
    : input (archive, false)
{
}

int ARAInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const auto got = input.read (destBuffer, maxBytesToRead);

    if (got < maxBytesToRead)
        failure = true;

    return got;
}
} // namespace corvane::ara
