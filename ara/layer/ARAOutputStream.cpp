/*
 * Forwards each stream call to a memory stream that writes into the host's archive.
 */
#include "ara/layer/ARAOutputStream.h"

namespace corvane::ara
{
ARAOutputStream::ARAOutputStream (juce::MemoryBlock& archive)
    : output (archive, false)
{
}
} // namespace corvane::ara
