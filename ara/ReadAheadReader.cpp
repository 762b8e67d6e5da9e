/*
 * Serves a source reader's samples from a ring of fixed-size block slots that a TimeSliceThread
 * fills ahead of the read position. Each slot's atomic tag packs a block number with a two-bit
 * state, and it is stored only after the slot's samples, so the reading thread sees a block either
 * whole or not at all. readSamples publishes the furthest start it has been asked for.
 * useTimeSlice loads the window's missing blocks from there, one per slice, and retries failed
 * ones. readFromBlock waits for a block up to the read time-out and asks for an immediate retry of
 * a failed block.
 */
#include "ara/ReadAheadReader.h"

#include <algorithm>
#include <cmath>

namespace
{
/** How often the thread looks at the read position when its window is full. The reading thread
    never wakes it (that would take a lock), so this bounds how late a new block is started. */
constexpr int idleIntervalMs = 10;

// The block number is the tag without its two state bits, so tag 22 is block 5.
std::int64_t blockOf (std::int64_t tag) noexcept
{
    return tag >> 2;
}

// The state is the tag's low two bits, so tag 22 has state 2.
std::int64_t stateOf (std::int64_t tag) noexcept
{
    return tag & 3;
}
} // namespace

// blocksInSource rounds the length up to whole blocks: with 1000-sample blocks, a length of 2500
// gives 3.
ReadAheadReader::ReadAheadReader (juce::AudioFormatReader* sourceReader,
                                  juce::TimeSliceThread& timeSliceThread, int numBlocks,
                                  juce::int64 startPosition)
    : juce::AudioFormatReader (nullptr, sourceReader->getFormatName())
    , source (sourceReader)
    , thread (timeSliceThread)
    , numSlots (std::max (numBlocks, 1))
    , blocksInSource ((std::max (sourceReader->lengthInSamples, (juce::int64) 0) + samplesPerBlock - 1) /
                      samplesPerBlock)
    , slots (new Slot[(size_t) numSlots])
    , readPosition (std::max (startPosition, (juce::int64) 0))
    , publishedPosition (std::max (startPosition, (juce::int64) 0))
{
    // Mirrors the source's format but reports 32-bit float data, which is what the slots hold, so
    // readSamples is given float destinations.
    sampleRate = source->sampleRate;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    metadataValues = source->metadataValues;
    bitsPerSample = 32;
    usesFloatingPointData = true;

    // Every slot holds a whole block for every channel, and has at least one channel even when the
    // source has none.
    for (int i = 0; i < numSlots; ++i)
        slots[(size_t) i].samples.setSize (std::max ((int) numChannels, 1), samplesPerBlock);

    // Registration comes last because from here on the thread may call useTimeSlice, which needs
    // the slots.
    thread.addTimeSliceClient (this);
}

ReadAheadReader::~ReadAheadReader()
{
    // Waits for a slice of this reader that is running.
    thread.removeTimeSliceClient (this);
}

// With 1000-sample blocks, a span of 1500 and a read-ahead of 8000 give max (2 + 2, 1 + 8) = 9
// blocks. The result is then cut to the source's block count (at least 1) and to the int range.
int ReadAheadReader::blocksFor (double chunkSpan, double readAhead, juce::int64 sourceLength) noexcept
{
    const auto blocks = [] (double samples)
    { return std::ceil (std::clamp (samples, 0.0, 1.0e15) / (double) samplesPerBlock); };
    const auto needed = std::max (2.0 + blocks (chunkSpan), 1.0 + blocks (readAhead));
    const auto inSource = std::max (blocks ((double) sourceLength), 1.0);
    return (int) std::min ({ needed, inSource, (double) std::numeric_limits<int>::max() });
}

// With 1000-sample blocks, 8 slots and 20 blocks in the source, position 2500 gives blocks 2 to 9
// (end 10); near the end, the window stops at blocksInSource.
std::pair<std::int64_t, std::int64_t> ReadAheadReader::windowAt (std::int64_t position) const noexcept
{
    const auto first = position / samplesPerBlock;
    return { first, std::min (first + numSlots, blocksInSource) };
}

// Searches the slots one by one for the block in any state. The acquire load makes a ready slot's
// samples visible to the caller.
ReadAheadReader::Slot* ReadAheadReader::findSlot (std::int64_t block) const noexcept
{
    for (int i = 0; i < numSlots; ++i)
    {
        const auto tag = slots[(size_t) i].tag.load (std::memory_order_acquire);

        if (tag != emptyTag && blockOf (tag) == block)
            return &slots[(size_t) i];
    }

    return nullptr;
}

// Returns false as soon as any block of the current window is missing or not ready.
bool ReadAheadReader::isWindowFilled() const noexcept
{
    const auto [first, end] = windowAt (readPosition.load (std::memory_order_acquire));

    for (auto block = first; block < end; ++block)
    {
        const auto* slot = findSlot (block);

        if (slot == nullptr || stateOf (slot->tag.load (std::memory_order_acquire)) != readyState)
            return false;
    }

    return true;
}

//==============================================================================
int ReadAheadReader::useTimeSlice()
{
    // The window follows the position published by readSamples, which is the furthest read so far.
    const auto [first, end] = windowAt (readPosition.load (std::memory_order_acquire));
    const auto now = juce::Time::getMillisecondCounter();
    auto nextCallMs = idleIntervalMs;

    // One source read per slice, so that the other regions on the thread get their turn: missing
    // blocks in the order they will be read, then failed blocks that are due again.
    for (auto block = first; block < end; ++block)
    {
        if (findSlot (block) != nullptr)
            continue;

        for (int i = 0; i < numSlots; ++i)
        {
            auto& slot = slots[(size_t) i];
            const auto tag = slot.tag.load (std::memory_order_relaxed);

            // A block behind the window is never read again: the reading thread has moved past it.
            if (tag == emptyTag || blockOf (tag) < first)
            {
                // Returning 0 asks for the next slice at once, so the window fills one block per
                // turn.
                load (slot, block);
                return 0;
            }
        }

        jassertfalse; // a window never holds more blocks than there are slots
        break;
    }

    // This is a block the reading thread is waiting on, or -1 when none is asked for; that block
    // is retried without waiting the retry interval.
    const auto wanted = retryBlock.load (std::memory_order_acquire);

    for (auto block = first; block < end; ++block)
    {
        auto* slot = findSlot (block);

        if (slot == nullptr || stateOf (slot->tag.load (std::memory_order_relaxed)) != failedState)
            continue;

        const auto sinceMs = (int) (now - slot->lastAttemptMs);

        if (block == wanted || sinceMs >= retryIntervalMs)
        {
            load (*slot, block);
            return 0;
        }

        // Otherwise the thread sleeps only until the earliest failed block is due: with a retry
        // interval of 50 and an attempt 30 ms ago, the next call comes within 20 ms.
        nextCallMs = std::min (nextCallMs, retryIntervalMs - sinceMs);
    }

    // The result is at least 1 ms, so a slice with nothing to do does not ask to run again at
    // once.
    return std::max (nextCallMs, 1);
}

void ReadAheadReader::load (Slot& slot, std::int64_t block)
{
    const auto start = block * samplesPerBlock;
    // The last block may be short: with 1000-sample blocks and a length of 2500, block 2 reads 500
    // samples, and readSamples never asks beyond the length.
    const auto count = (int) std::min ((juce::int64) samplesPerBlock, lengthInSamples - start);
    const auto read =
        source->read (slot.samples.getArrayOfWritePointers(), slot.samples.getNumChannels(), start, count);

    slot.lastAttemptMs = juce::Time::getMillisecondCounter();

    if (!read)
        failedReads.fetch_add (1, std::memory_order_release);

    // The tag is stored with release order after the samples, so a reader that sees ready also
    // sees the data. A failed read still tags the slot with this block, so the block is not loaded
    // again as missing.
    slot.tag.store (block * 4 + (read ? readyState : failedState), std::memory_order_release);
    // The count goes up after the tag is stored, so a waiting reader that sees it change finds the
    // attempt's outcome already in the tag.
    slot.attempts.fetch_add (1, std::memory_order_release);

    auto expected = block;
    // The request is cleared only when it was for this block; a request for another block stays in
    // place.
    retryBlock.compare_exchange_strong (expected, -1, std::memory_order_acq_rel);
    // Wakes a reader waiting in readFromBlock, which then re-checks its own block.
    blockRead.signal();
}

//==============================================================================
bool ReadAheadReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    // A read that may not wait does not look at the clock either.
    const auto startMs = timeoutMs != 0 ? juce::Time::getMillisecondCounter() : 0u;
    // Zeroes whatever lies past the source's end and shortens numSamples to the part within it, so
    // nothing after this reads beyond the length.
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                       startSampleInFile, numSamples, lengthInSamples);

    if (numSamples <= 0)
        return true;

    // The published position only moves forward, so a read further back does not pull the window
    // back.
    if (startSampleInFile > publishedPosition)
    {
        publishedPosition = startSampleInFile;
        readPosition.store (publishedPosition, std::memory_order_release);
    }

    // Blocks before the published position's block may already be reused, so they are never
    // served: with 1000-sample blocks and position 2500, a read at 1800 (block 1) is silence.
    const auto firstServedBlock = publishedPosition / samplesPerBlock;
    auto allRead = true;

    // The request is split at block boundaries: 800 samples from 2500, with 1000-sample blocks,
    // are 500 from block 2 at offset 500 and then 300 from block 3.
    while (numSamples > 0)
    {
        const auto block = startSampleInFile / samplesPerBlock;
        const auto offset = (int) (startSampleInFile - block * samplesPerBlock);
        const auto count = std::min (numSamples, samplesPerBlock - offset);

        if (block < firstServedBlock || !readFromBlock (block, offset, count, destSamples, numDestChannels,
                                                        startOffsetInDestBuffer, startMs))
        {
            // An unserved piece is zeroed and the loop goes on, so later ready blocks still
            // arrive, but the result becomes false.
            for (int c = 0; c < numDestChannels; ++c)
                if (auto* dest = reinterpret_cast<float*> (destSamples[c]))
                    juce::FloatVectorOperations::clear (dest + startOffsetInDestBuffer, count);

            allRead = false;
        }

        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }

    return allRead;
}

bool ReadAheadReader::readFromBlock (std::int64_t block, int offset, int count, int* const* destSamples,
                                     int numDestChannels, int destOffset, juce::uint32 startMs)
{
    // retryAsked and attemptsSeen track one retry request, and woken moves the thread to the front
    // at most once per request.
    auto retryAsked = false, woken = false;
    std::uint32_t attemptsSeen = 0;

    for (;;)
    {
        const auto* slot = findSlot (block);
        const auto tag =
            slot != nullptr ? slot->tag.load (std::memory_order_acquire) : (std::int64_t) emptyTag;

        // The block is checked again because the tag may have changed between findSlot's load and
        // this one.
        if (tag != emptyTag && blockOf (tag) == block && stateOf (tag) == readyState)
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (auto* dest = reinterpret_cast<float*> (destSamples[c]))
                {
                    // Channels the source lacks are zeroed, and null destinations are skipped.
                    if (c < (int) numChannels)
                        juce::FloatVectorOperations::copy (dest + destOffset,
                                                           slot->samples.getReadPointer (c, offset), count);
                    else
                        juce::FloatVectorOperations::clear (dest + destOffset, count);
                }

            return true;
        }

        // A time-out of 0 never waits. A positive one waits until that many ms have passed since
        // readSamples began, and a negative one waits without limit.
        if (timeoutMs == 0 ||
            (timeoutMs > 0 && (int) (juce::Time::getMillisecondCounter() - startMs) >= timeoutMs))
            return false;

        if (tag != emptyTag && blockOf (tag) == block && stateOf (tag) == failedState)
        {
            // Read it again now; when that attempt fails too, the block is silence for this read.
            if (!retryAsked)
            {
                // A later change in this count means the thread has tried the block again.
                attemptsSeen = slot->attempts.load (std::memory_order_acquire);
                retryBlock.store (block, std::memory_order_release);
                retryAsked = true;
                woken = false;
            }
            else if (slot->attempts.load (std::memory_order_acquire) != attemptsSeen)
            {
                // The block was retried and is still not ready, so this read gives it up.
                return false;
            }
        }

        // Idle, the thread would look again only after its interval: bring its next slice forward.
        if (!woken)
        {
            thread.moveToFrontOfQueue (this);
            woken = true;
        }

        // Sleeps until any block is loaded or 1 ms passes, then looks again.
        blockRead.wait (1);
    }
}
