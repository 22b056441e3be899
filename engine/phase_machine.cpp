/*
 * Decides which phase changes of a download job are allowed and carries them out. Both ways of
 * entering a phase lead to ChangePhase, which under the job's lock reads the current phase, looks
 * the change up in a fixed table and updates the job. Reporting follows from a local copy once the
 * lock is released. A change that fits no row is refused.
 */
#include "phase_machine.h"

#include "files_download.h"

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>

namespace {

constexpr uint32_t kAnyPhase = 0;
// The same number as kResumeKept, but with another meaning: this one belongs in a row's to, that
// one in its resumePhase.
constexpr uint32_t kToResumePhase = UINT32_MAX;

// Phases 1 and 2 give the mask 6. A phase must be below 32 to have a bit.
constexpr uint32_t Phases(std::initializer_list<uint32_t> phases) {
    uint32_t mask = 0;
    for (uint32_t phase : phases) {
        mask |= 1u << phase;
    }
    return mask;
}

struct Transition {
    PhaseCause cause;
    uint32_t from; // mask of phases; kAnyPhase: any value at all
    uint32_t to;   // kToResumePhase: the job's resumePhase
    uint32_t resumePhase;
};

using namespace JobPhase;

// Entering a working phase makes it the resumePhase, and a failed step keeps it, so Resume returns
// to the work that failed: Downloading to WriteFailed leaves Downloading to go back to.
constexpr Transition kTransitions[] = {
    {PhaseCause::Start, kAnyPhase, Idle, Idle},
    {PhaseCause::Start, kAnyPhase, ThreadFailed, Idle},
    {PhaseCause::Step, Phases({Idle, LoadingList}), LoadingList, LoadingList},
    {PhaseCause::Step, Phases({LoadingList}), Checking, Checking},
    {PhaseCause::Step, Phases({LoadingList}), ListFailed, kResumeKept},
    {PhaseCause::Step, Phases({Checking}), Downloading, Downloading},
    {PhaseCause::Step, Phases({Checking}), CheckFailed, kResumeKept},
    {PhaseCause::Step, Phases({Downloading}), Complete, kResumeKept},
    {PhaseCause::Step, Phases({Downloading}), PrepareFailed, kResumeKept},
    {PhaseCause::Step, Phases({Downloading}), WriteFailed, kResumeKept},
    {PhaseCause::Resume, kAnyPhase, kToResumePhase, kResumeKept},
    {PhaseCause::CheckOnly, Phases({Idle}), Checking, Checking},
};

bool Matches(const Transition& row, PhaseCause cause, uint32_t from, uint32_t to,
             uint32_t resumePhase) {
    if (row.cause != cause) {
        return false;
    }
    // The range test comes first because shifting by 32 or more is undefined. A phase that large
    // can still match a row with kAnyPhase.
    if (row.from != kAnyPhase && (from >= 32 || (row.from & (1u << from)) == 0)) {
        return false;
    }
    return row.to == kToResumePhase ? to == resumePhase : to == row.to;
}

// next: nullopt for Resume's change back to resumePhase.
bool ChangePhase(CFilesDownload& job, std::optional<uint32_t> next, PhaseCause cause) {
    PhaseChange change;
    change.cause = cause;
    {
        // Held from reading the phase to writing it, so no other holder of the lock can change the
        // phase after the table has approved the step.
        std::lock_guard guard(job.lock);
        change.from = job.phase;
        change.to = next.value_or(job.resumePhase);
        const PhaseRule rule = LookUpPhaseChange(cause, change.from, change.to, job.resumePhase);
        change.allowed = rule.allowed;
        if (rule.allowed) {
            job.phase = change.to;
            if (rule.resumePhase != kResumeKept) {
                job.resumePhase = rule.resumePhase;
            }
            // Compares by number, so the order of the phase values matters here.
            if (change.to >= Complete) {
                job.inFlightBytes = 0;
            }
            if (cause == PhaseCause::Resume) {
                // Measured from now: a window begun by Start, or before a
                // pause, would spread the first bytes over all that time.
                job.windowStartTick = job.clock.TickCount();
                job.windowBytes = 0;
            }
        }
    }
    // Done without the lock, so slow output or a slow hook does not hold up threads waiting for
    // the job.
    if (!change.allowed) {
        std::fprintf(stderr, "korvath: phase change %u -> %u (%s) refused\n", change.from,
                     change.to, PhaseCauseName(cause));
    }
    if (job.options.trace) {
        job.options.trace(change);
    }
    return change.allowed;
}

} // namespace

PhaseRule LookUpPhaseChange(PhaseCause cause, uint32_t from, uint32_t to, uint32_t resumePhase) {
    for (const Transition& row : kTransitions) {
        if (Matches(row, cause, from, to, resumePhase)) {
            return {true, row.resumePhase};
        }
    }
    return {};
}

bool EnterPhase(CFilesDownload& job, uint32_t next, PhaseCause cause) {
    return ChangePhase(job, next, cause);
}

bool EnterResumePhase(CFilesDownload& job) {
    return ChangePhase(job, std::nullopt, PhaseCause::Resume);
}

const char* PhaseCauseName(PhaseCause cause) {
    switch (cause) {
    case PhaseCause::Start:
        return "start";
    case PhaseCause::Step:
        return "step";
    case PhaseCause::Resume:
        return "resume";
    case PhaseCause::CheckOnly:
        return "check-only";
    }
    // A value with no case above still needs a printable name, since the result goes to a %s.
    return "?";
}
