#pragma once

#include <cstddef>
#include <functional>

// Runs work that reads a file through a mapping, surviving the SIGBUS the
// system raises when the file was cut beneath the mapping: a fault inside the
// guarded range on the guarding thread ends work early instead of the
// process. A fault anywhere else goes on to whatever handled SIGBUS before
// (the process's end by default).
class CBusFaultGuard {
public:
    // Installs the handler once per process; false when it cannot be had,
    // in which case nothing may be read through a mapping under a guard.
    static bool Ready();
    // Runs work; false when a fault in [begin, begin + size) cut it short.
    // work must hold no lock nor own memory that the cut would leak.
    static bool Run(const void* begin, size_t size, const std::function<void()>& work);
};
