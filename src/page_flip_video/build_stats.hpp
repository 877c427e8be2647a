// Where a build's CPU time went, for the benchmarks: both video builders take an optional
// record and charge each stage's CPU time of the building thread to it.
//
// Thread safety: a record and its timers belong to the building thread.
#pragma once

#include "base/process.hpp"

namespace page_flip_video {

// CPU seconds of the building thread, by stage (measured with the thread's own CPU clock, so
// the encoder, the writer thread and parallel helpers are not in it).
struct BuildStats {
    double prepare = 0;     // pages and cards prepared over their backgrounds
    double compose = 0;     // cut-out, zoom and effects of the still part of a segment or hold
    double transition = 0;  // transition and page-turn pictures
    double bands = 0;       // header and footer bands laid over the frames
    double phone = 0;       // the phone frame wrapped around them
    double write = 0;       // handing frames to the writer thread (a wait on a full queue
                            // costs no CPU and so is not in it)
    double pipe = 0;        // the writer thread's CPU, giving the frames to the encoder's pipe
    long long frames = 0;
};

// Adds the calling thread's CPU time between its construction and its end to `*slot`; does
// nothing without a slot, so an unmeasured build pays one branch.
class StageTimer {
public:
    explicit StageTimer(double* slot)
        : slot_(slot), start_(slot ? base::thread_cpu_seconds() : 0) {}
    ~StageTimer() {
        if (slot_) *slot_ += base::thread_cpu_seconds() - start_;
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    double* slot_;
    double start_;
};

// The slot of `field` in `stats`, or none without a record.
inline double* stage_slot(BuildStats* stats, double BuildStats::*field) {
    return stats ? &(stats->*field) : nullptr;
}

}  // namespace page_flip_video
