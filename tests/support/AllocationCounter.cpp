/*
 * Replaces global operator new and delete with malloc and free, counting each new on the calling
 * thread between start and stop; the test expects growing an empty vector to 100 floats to count
 * one allocation.
 */
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// Per-thread state, so allocations made on other threads are not counted.
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

void AllocationCounter::start() noexcept
{
    allocations = 0;
    counting = true;
}

long AllocationCounter::stop() noexcept
{
    counting = false;
    return allocations;
}

void* operator new (std::size_t size)
{
    if (counting)
        ++allocations;
    // A zero-size request asks malloc for one byte, since malloc(0) may return null and would then
    // throw.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

TEST (AllocationCounter, SeesAllocations)
{
    std::vector<float> grown;
    EXPECT_EQ (allocationsDuring ([&] { grown.resize (100); }), 1);
}
