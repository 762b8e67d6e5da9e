/*
 * Stalls chosen threads of this process by sending each a real-time signal whose handler sleeps in
 * short steps until released. It also lists threads and waits for them to block, using /proc. Each
 * stall shares the two atomics below, so only one stall may be active at a time.
 */
#include "tests/support/ThreadStall.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{
// entered counts the threads inside the handler. While released is true, a late signal returns at
// once.
std::atomic<int> entered{ 0 };
std::atomic<bool> released{ true };

int stallSignal()
{
    return SIGRTMIN + 5;
}

void holdInHandler (int)
{
    // errno is restored so the interrupted thread never sees a value left by nanosleep.
    const auto savedErrno = errno;
    entered.fetch_add (1);

    const timespec step{ 0, 200000 };

    while (!released.load())
        nanosleep (&step, nullptr);

    entered.fetch_sub (1);
    errno = savedErrno;
}

void installHandler()
{
    // The static local installs the handler once. SA_RESTART makes system calls interrupted in a
    // held thread resume rather than fail with EINTR.
    static const bool installed = []
    {
        struct sigaction action;
        std::memset (&action, 0, sizeof (action));
        action.sa_handler = holdInHandler;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);
        return sigaction (stallSignal(), &action, nullptr) == 0;
    }();

    (void) installed;
}
} // namespace

std::vector<pid_t> ThreadStall::allThreads()
{
    std::vector<pid_t> threads;

    if (auto* directory = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (directory))
            if (entry->d_name[0] != '.')
                threads.push_back ((pid_t) std::stol (entry->d_name));

        closedir (directory);
    }

    return threads;
}

std::vector<pid_t> ThreadStall::threadsStartedSince (const std::vector<pid_t>& before)
{
    auto threads = allThreads();
    threads.erase (
        std::remove_if (threads.begin(), threads.end(),
                        [&] (pid_t thread)
                        { return std::find (before.begin(), before.end(), thread) != before.end(); }),
        threads.end());
    return threads;
}

std::vector<pid_t> ThreadStall::threadsLeftSince (const std::vector<pid_t>& before, size_t most)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (1);
    auto threads = threadsStartedSince (before);

    while (threads.size() > most && std::chrono::steady_clock::now() < limit)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        threads = threadsStartedSince (before);
    }

    return threads;
}

bool ThreadStall::waitUntilAllSleep (const std::vector<pid_t>& threads, double maxSeconds)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double> (maxSeconds);

    // The state letter follows the command name in parentheses in /proc/.../stat: R runs or may run.
    const auto sleeping = [] (pid_t thread)
    {
        std::ifstream stat ("/proc/self/task/" + std::to_string (thread) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind (')');
        // A thread whose stat cannot be read counts as sleeping. rfind is used because the command
        // name may itself contain ')'.
        return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'R';
    };

    while (!std::all_of (threads.begin(), threads.end(), sleeping))
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    return true;
}

pid_t ThreadStall::currentThread()
{
    return (pid_t) syscall (SYS_gettid);
}

ThreadStall::ThreadStall (std::vector<pid_t> threads)
{
    installHandler();
    // released is cleared before any signal goes out, so every handler entered from here on holds
    // its thread.
    released.store (false);

    // The caller would hold itself in the handler and never reach the wait below.
    threads.erase (std::remove (threads.begin(), threads.end(), currentThread()), threads.end());

    for (const auto thread : threads)
        if (syscall (SYS_tgkill, getpid(), thread, stallSignal()) == 0)
            ++count;

    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    while (entered.load() < count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for (std::chrono::microseconds (200));

    // The stall holds only if every thread was signalled and all have entered within 5 s.
    holding = count == (int) threads.size() && entered.load() == count;
}

ThreadStall::~ThreadStall()
{
    // Waiting for every handler to return lets the next stall start from entered 0.
    released.store (true);

    while (entered.load() > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}
