#pragma once

#include <string>

// The process's single-instance lock and activation server. All of these run
// on the main thread except Activate, which runs on the server's thread.

// True when this process is the first instance: it holds the lock and serves
// activation requests. False leaves a lock that was taken held; the caller
// goes on as a second instance.
bool AcquireInstanceLock();

// Why AcquireInstanceLock found no private folder for the lock; empty when it
// found one.
std::string PrivateFolderProblem();

// Asks the first instance to come to the front, ignoring every failure, and
// ends the process with exit code -1.
[[noreturn]] void NotifyFirstInstance();

// The server routine: offers the peer's activation token (OfferActivationToken)
// and posts WM_BRING_TO_FRONT to the main window, if there is one, once
// posting is enabled.
void Activate(const std::string& token);

// Posting needs the application object: enabled once it exists. The server
// must be stopped (StopActivationServer) before the object goes.
void EnableActivation();

// Stops the activation server and waits for it; no Activate runs afterwards.
void StopActivationServer();

// Closes the lock; the last step of shutdown.
void ReleaseInstanceLock();
