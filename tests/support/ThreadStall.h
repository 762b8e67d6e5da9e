#pragma once

#include <sys/types.h>

#include <vector>

/**
    Holds running threads of this process still, as a machine under load or a page-fault storm
    would: each thread is sent a signal whose handler sleeps until the stall ends. The constructor
    returns once every thread has entered the handler, so the caller knows that none of them runs
    from then on; the destructor lets them go.

    Threads: any thread of the process may stall others; it is left out of its own stall. One stall at a time.
*/
class ThreadStall final
{
public:
    /** Kernel thread IDs of this process's threads. */
    static std::vector<pid_t> allThreads();

    /** The threads of this process that are not in `before` (an earlier allThreads()). */
    static std::vector<pid_t> threadsStartedSince (const std::vector<pid_t>& before);

    /** The threads started since `before` once no more than `most` of them are left, or after a
        second: a thread that has been stopped may take a moment to leave the process. */
    static std::vector<pid_t> threadsLeftSince (const std::vector<pid_t>& before, size_t most);

    /** Waits until every one of the threads sleeps (is blocked, not running or waiting to run):
        for a renderer, that it has done all the work it has been given. False after maxSeconds. */
    static bool waitUntilAllSleep (const std::vector<pid_t>& threads, double maxSeconds = 10.0);

    /** The kernel thread ID of the calling thread. */
    static pid_t currentThread();

    explicit ThreadStall (std::vector<pid_t> threads);
    ~ThreadStall();

    /** False when a thread could not be signalled or did not stop within a few seconds. */
    bool isHolding() const noexcept { return holding; }

    ThreadStall (const ThreadStall&) = delete;
    ThreadStall& operator= (const ThreadStall&) = delete;

private:
    int count = 0;
    bool holding = false;
};
