#pragma once

#include <cstdint>

// Who asks for a change of phase.
enum class PhaseCause : uint8_t {
    Start,     // the owner starts the job (no worker alive)
    Step,      // the worker, with the outcome of a phase step
    Resume,    // the owner resumes: back to resumePhase
    CheckOnly, // a check of a given list on the caller's thread, no worker
};

// One change of phase as the trace hook sees it. A refused change is not
// made: the phase stays from.
struct PhaseChange {
    uint32_t from = 0;
    uint32_t to = 0;
    PhaseCause cause = PhaseCause::Step;
    bool allowed = false;
};
