#pragma once

#include "ara/RenderSettings.h"

#include <atomic>
#include <cstdint>

/**
    The settings of the instance that shows a document's ARA editor view, handed to every playback
    renderer of the document. A version of 0 means that no push has happened yet; from the first
    push on, the renderers play with these settings instead of their own instance's.

    Threads: pushed by the editor-view instance from its audio thread and its message thread, read
    by the playback renderers on their audio threads. No lock: each field is an atomic written and
    read whole, the version is incremented by one atomic add after the fields. A read during a push
    may combine fields of two pushes for one block.
*/
class SharedRenderSettings final
{
public:
    /** Writes the nine fields in order, then counts the push. */
    void push (const RenderSettings& settings) noexcept;

    /** The nine fields as they stand. */
    RenderSettings read() const noexcept;

    /** Pushes so far; 0 before the first. */
    std::int64_t getVersion() const noexcept { return version.load (std::memory_order_acquire); }

private:
    std::atomic<int> kind{ 0 };
    std::atomic<int> variation{ 0 };
    std::atomic<float> intensity{ 1.0f };
    std::atomic<float> timing{ 0.0f };
    std::atomic<float> width{ 1.0f };
    std::atomic<bool> wide{ false };
    std::atomic<float> wideLevel{ 0.5f };
    std::atomic<bool> wetOnly{ false };
    std::atomic<bool> bypass{ false };
    std::atomic<std::int64_t> version{ 0 };
};
