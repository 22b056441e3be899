#pragma once

#include <string>

// Name of the lock file; every build of the program uses the same one so that
// a second copy of any build finds the first.
inline constexpr char kInstanceLockName[] = "42a645ab-7bf0-439d-a5d0-ec8c4b09887d";

// Opens (creating it when missing) the lock file in folder and locks it for
// this process: the descriptor, or -1 when another process holds the lock or
// the folder or file is not one this user alone controls. The lock lasts
// until the descriptor is closed or the process ends. The file is never
// truncated, followed through a symbolic link or deleted.
// On Windows: a file left there without a holder is deleted, and the lock is
// the file created anew with no sharing at all and deleted when its handle
// closes (also when the process dies); the answer is the handle's value
// (kernel handles fit in 32 bits).
int OpenInstanceLock(const std::string& folder);

// Releases a lock that OpenInstanceLock answered.
void CloseInstanceLock(int lock);
