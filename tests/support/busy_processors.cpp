#include "test_support/busy_processors.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#ifdef __linux__
#include <sched.h>
#endif

namespace clipwise::test_support {

Spinners::Spinners(int count) {
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child < 0) {
            throw std::runtime_error("could not start a spinning process");
        }
        if (child == 0) {
            volatile unsigned long spin = 0;
            for (;;) {
                spin = spin + 1;
            }
        }
        children_.push_back(child);
    }
}

Spinners::~Spinners() {
    for (const int child : children_) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

PinnedProcessors::PinnedProcessors(int count) {
#ifdef __linux__
    cpu_set_t original;
    CPU_ZERO(&original);
    if (::sched_getaffinity(0, sizeof(original), &original) != 0) {
        throw std::runtime_error("could not read the processor affinity");
    }
    original_.resize(sizeof(original));
    std::memcpy(original_.data(), &original, sizeof(original));
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0; cpu < CPU_SETSIZE && count_ < count; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &narrowed);
            ++count_;
        }
    }
    if (::sched_setaffinity(0, sizeof(narrowed), &narrowed) != 0) {
        throw std::runtime_error("could not narrow the processor affinity");
    }
#else
    (void)count;
#endif
}

PinnedProcessors::~PinnedProcessors() {
#ifdef __linux__
    cpu_set_t original;
    std::memcpy(&original, original_.data(), sizeof(original));
    ::sched_setaffinity(0, sizeof(original), &original);
#endif
}

}  // namespace clipwise::test_support
