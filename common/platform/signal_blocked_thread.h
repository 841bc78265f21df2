// Threads of a library that lives in someone else's process. The host decides which of
// its threads take SIGINT, SIGTERM and the other asynchronous signals (often it blocks
// them everywhere and waits with sigwait or a signalfd), so a thread of ours must never
// take one: its default action would end the host, or its handler would run on a thread
// the host does not know. A new thread starts with the signal mask of its creator, so
// every asynchronous signal is blocked around the creation only (libusb does the same
// for its event threads). The faults a thread's own code raises (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS) stay deliverable.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace kx72::platform {

// Every signal except those raised synchronously by the code a thread runs.
inline sigset_t AsynchronousSignals() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&set, fault);
    return set;
}

// std::thread(function, args...) whose thread starts with every asynchronous signal
// blocked; the caller's own mask is left as it was. Throws what std::thread throws.
template <typename Function, typename... Args>
std::thread StartSignalBlockedThread(Function&& function, Args&&... args) {
    const sigset_t blocked = AsynchronousSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct RestoreMask {
        const sigset_t& mask;
        ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
    return std::thread(std::forward<Function>(function), std::forward<Args>(args)...);
}

}  // namespace kx72::platform
