#pragma once

#include <functional>

// Runs the thread's messages until done() holds; false when it still does not
// after a minute (a hang guard, far beyond any bound the tests use).
bool PumpUntil(const std::function<bool()>& done);

// Runs the messages already waiting, without waiting for more.
void PumpPending();
