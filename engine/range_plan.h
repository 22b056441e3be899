#pragma once

#include "job_types.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// How many pieces, from pieces[next] on, one request asks for: adjacent
// pieces in one closed range of at most budget bytes, long enough that the
// job takes few requests, short enough that window transfers share its rest
// (unasked: the job's bytes not yet asked for, these pieces' included).
// Always at least 1 when next is in the list.
size_t CoalescedRun(const std::deque<PieceRecord>& pieces, size_t next, uint64_t budget,
                    unsigned window, uint64_t unasked);
