#pragma once

#include <utility>

/** Heap allocations (global operator new) counted on this thread while counting is on. The
    program that links AllocationCounter.cpp replaces the global operator new, which is why the
    allocation checks run in a program of their own. */
namespace AllocationCounter
{
void start() noexcept;
long stop() noexcept;
} // namespace AllocationCounter

/** Allocations made on this thread while `body` runs. */
template <typename Body>
long allocationsDuring (Body&& body)
{
    AllocationCounter::start();
    std::forward<Body> (body)();
    return AllocationCounter::stop();
}
