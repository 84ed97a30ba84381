#pragma once

// Processors kept busy on purpose, to show how the program behaves on a machine that other
// programs load (POSIX).

#include <vector>

namespace clipwise::test_support {

// Processes that spin until the object ends them. They inherit the calling thread's processor
// affinity: narrowed first (PinnedProcessors), they keep exactly those processors busy.
class Spinners {
public:
    explicit Spinners(int count);
    ~Spinners();
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::vector<int> children_;
};

// Narrows the calling thread to the first `count` processors it may use, for the object's
// lifetime. `count()` says how many it has now: 0 where the system cannot narrow it (Linux
// can), and then nothing changed.
class PinnedProcessors {
public:
    explicit PinnedProcessors(int count);
    ~PinnedProcessors();
    PinnedProcessors(const PinnedProcessors&) = delete;
    PinnedProcessors& operator=(const PinnedProcessors&) = delete;
    int count() const { return count_; }

private:
    std::vector<unsigned char> original_;  // the affinity to restore, as the system keeps it
    int count_ = 0;
};

}  // namespace clipwise::test_support
