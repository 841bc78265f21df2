// Runs a piece of work that might never return (a read from a FIFO, from /dev/zero)
// in a child process with a deadline and, where the build allows, a memory cap, so a
// test reports the hang or the runaway allocation as a failure instead of stalling.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kx72::test {

// What became of the child.
struct BoundedResult {
    int value = -1;         // what `work` returned (when it did)
    bool returned = false;  // work returned within the deadline
    std::string how;        // "returned", "timed out", "threw an exception", ...
};

// Forks; in the child, arms a `seconds` alarm, caps the address space at
// `memory_bytes` (0: no cap; no cap either under a sanitizer, which reserves huge
// address ranges), runs `work` and reports its result. Returns once the child ended.
inline BoundedResult RunBounded(const std::function<int()>& work, unsigned seconds = 20,
                                std::size_t memory_bytes = 0) {
    BoundedResult result;
    int channel[2];
    if (::pipe(channel) != 0) {
        result.how = "no pipe";
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::alarm(seconds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        if (memory_bytes != 0) {
            const rlimit cap{memory_bytes, memory_bytes};
            ::setrlimit(RLIMIT_AS, &cap);
        }
#else
        (void)memory_bytes;
#endif
        // Nothing may leave the child but its result: an exception that escaped
        // would run the rest of the test program a second time.
        try {
            const int value = work();
            const bool sent = ::write(channel[1], &value, sizeof value) == ssize_t(sizeof value);
            ::_exit(sent ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    ::close(channel[1]);
    int value = 0;
    const bool got = child > 0 && ::read(channel[0], &value, sizeof value) == ssize_t(sizeof value);
    ::close(channel[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (got) {
        result.value = value;
        result.returned = true;
        result.how = "returned";
    } else if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        result.how = "threw an exception";
    } else if (child > 0 && WIFSIGNALED(status)) {
        result.how = WTERMSIG(status) == SIGALRM
                         ? "timed out"
                         : "killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        result.how = "ended without a result";
    }
    return result;
}

}  // namespace kx72::test
