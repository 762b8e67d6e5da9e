#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

/**
    A read-ahead buffer over a source reader, for reads whose position only moves forward (an ARA
    region's audio source, read chunk by chunk). A time-slice thread keeps a window of numBlocks
    blocks of samplesPerBlock source samples, from the block that holds the latest read position on,
    read from the source in advance; reads are served from the window.

    - A read with a time-out of 0 (the realtime case) takes no lock and never waits for the thread:
      what is not buffered yet comes back as silence.
    - A read with a time-out waits up to that long for the blocks it needs (a negative time-out waits
      as long as it takes), waking the thread at once.
    - A block whose source read failed (sample access off, the host refused or was busy) is read
      again: by the thread every retryIntervalMs while it lies in the window, and at once for a read
      that waits for it, which takes silence only when that new attempt fails too. Until then the
      block reads as silence.
    - A read that starts before the latest read position gets silence for the blocks behind that
      position, which the thread may already be reusing.

    blocksFor sizes the window so that a chunk's reads always find their blocks buffered.

    Threads: made and freed on the thread that prepares a region (the audio thread; freeing waits for
    a source read that the thread is doing); readSamples and setReadTimeout on one reading thread at a
    time; the source reader only on the time-slice thread. The slots are handed over without a lock:
    the thread publishes a slot's tag (block number and state) with release after writing its samples,
    the reading thread publishes each new read position with release once it is done with the blocks
    behind it, and the thread reuses a slot only for a block that lies wholly before a position it has
    seen published.
*/
class ReadAheadReader final
    : public juce::AudioFormatReader
    , private juce::TimeSliceClient
{
public:
    /** Source samples per block: one read of the source each. */
    static constexpr int samplesPerBlock = 32768;

    /** How often the thread reads a failed block of the window again. */
    static constexpr int retryIntervalMs = 20;

    /** Takes ownership of the source reader and joins the thread; the window starts at the block
        that holds startPosition. */
    ReadAheadReader (juce::AudioFormatReader* sourceReader, juce::TimeSliceThread& thread, int numBlocks,
                     juce::int64 startPosition);
    ~ReadAheadReader() override;

    /** Blocks a window needs so that every read of up to chunkSpan samples, at positions that move
        forward, finds its samples buffered in time, and so that it reaches at least readAhead samples
        ahead; never more than the source has. Two blocks plus a chunk: when the read position enters
        a block, a chunk read from there may reach into the blocks after it, while the thread reads the
        block beyond those. */
    static int blocksFor (double chunkSpan, double readAhead, juce::int64 sourceLength) noexcept;

    int getNumBlocks() const noexcept { return numSlots; }

    /** How long a read may wait for the thread, in milliseconds; reading thread. */
    void setReadTimeout (int timeoutMilliseconds) noexcept { timeoutMs = timeoutMilliseconds; }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** True when every block of the current window has been read from the source; any thread. */
    bool isWindowFilled() const noexcept;

    /** Source reads that failed so far; any thread. */
    std::int64_t getFailedReadCount() const noexcept { return failedReads.load (std::memory_order_acquire); }

private:
    enum : std::int64_t
    {
        emptyTag = -1,
        readyState = 1,
        failedState = 2
    };

    struct Slot
    {
        juce::AudioBuffer<float> samples;
        /** block * 4 + state, or emptyTag. Written by the thread only (release). */
        std::atomic<std::int64_t> tag{ emptyTag };
        /** Source reads made for the slot so far; counted after the tag is written. */
        std::atomic<std::uint32_t> attempts{ 0 };
        /** Thread only: when the slot's block was last read. */
        juce::uint32 lastAttemptMs = 0;
    };

    int useTimeSlice() override;
    void load (Slot& slot, std::int64_t block);
    /** The slot that holds a block in any state, or none. */
    Slot* findSlot (std::int64_t block) const noexcept;
    /** Copies a block's part into the destination when the block is ready, waiting as allowed. */
    bool readFromBlock (std::int64_t block, int offset, int count, int* const* destSamples,
                        int numDestChannels, int destOffset, juce::uint32 startMs);
    /** The first and one-past-last block of the window at a read position. */
    std::pair<std::int64_t, std::int64_t> windowAt (std::int64_t position) const noexcept;

    std::unique_ptr<juce::AudioFormatReader> source;
    juce::TimeSliceThread& thread;
    const int numSlots;
    const std::int64_t blocksInSource;
    std::unique_ptr<Slot[]> slots;

    /** Latest read position; the reading thread writes it (release), the thread reads it. */
    std::atomic<std::int64_t> readPosition;
    /** A failed block a waiting read wants read again at once, or -1. */
    std::atomic<std::int64_t> retryBlock{ -1 };
    std::atomic<std::int64_t> failedReads{ 0 };
    /** Signalled by the thread after each source read, for waiting reads. */
    juce::WaitableEvent blockRead;

    // Reading thread only.
    std::int64_t publishedPosition;
    int timeoutMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadAheadReader)
};
