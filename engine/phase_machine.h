#pragma once

#include "job_phase_change.h"

#include <cstdint>

class CFilesDownload;

// Marks "resumePhase stays as it is" in a transition.
constexpr uint32_t kResumeKept = UINT32_MAX;

// What the phase machine says about one change: whether it is allowed and
// what resumePhase becomes (kResumeKept: unchanged).
struct PhaseRule {
    bool allowed = false;
    uint32_t resumePhase = kResumeKept;
};

// The job's transition table. resumePhase is the job's current one: Resume
// may only go back to it.
PhaseRule LookUpPhaseChange(PhaseCause cause, uint32_t from, uint32_t to, uint32_t resumePhase);

// The cause as the trace lines name it.
const char* PhaseCauseName(PhaseCause cause);

// Every change of a job's phase: under the job's lock, checks the change
// against the table, and when it is allowed sets phase and resumePhase and
// applies the figures' rule. Entering an end or failure phase (4 and up)
// clears inFlightBytes: nothing is on its way any more, and the worker, still
// running, would not clear it. The rate is left alone, to be cleared by the
// worker's idle pass like in every phase, except that Resume begins a new rate
// window. Then tells the job's trace hook.
// A refused change leaves the job as it was, is traced with allowed false and
// noted on standard error. Returns whether the change was made.
bool EnterPhase(CFilesDownload& job, uint32_t next, PhaseCause cause = PhaseCause::Step);
// Resume's change: back to resumePhase, read under the same lock.
bool EnterResumePhase(CFilesDownload& job);
