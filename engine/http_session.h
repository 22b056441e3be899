#pragma once

#include "job_options.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

// A connection and name cache shared by the sessions of one job, so that
// consecutive requests to one server reuse its keep-alive connection.
class CHttpShare {
public:
    CHttpShare();
    ~CHttpShare();
    CHttpShare(const CHttpShare&) = delete;
    CHttpShare& operator=(const CHttpShare&) = delete;

    CURLSH* Handle() const { return share; }

    // One easy handle is kept between sessions, so a manifest fetch after a
    // pause does not set a new one up.
    CURL* TakeEasy();
    void ReturnEasy(CURL* easy);

private:
    static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
    static void Unlock(CURL* handle, curl_lock_data data, void* self);

    CURLSH* share = nullptr;
    // One lock per kind of shared data.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idleLock;
    CURL* idle = nullptr;
};

// One client session: an easy handle bound to the job's share, with the
// agent and the request defaults set. Closed when destroyed; its handle then
// goes back to the share (reset to defaults) for the next session.
class CHttpSession {
public:
    CHttpSession(CURL* easy, CHttpShare* owner) : easy(easy), owner(owner) {}
    ~CHttpSession();
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;

    CURL* Handle() const { return easy; }

private:
    CURL* easy;
    CHttpShare* owner;
};

// libcurl's process-wide set-up, done once.
void EnsureCurl();

// The settings of every request handle of a job: agent "FilesDownload", the
// proxy from the environment (libcurl's own reading), redirects, time-outs,
// the receive buffer, the certificate authorities of trust, and a name lookup
// that a pause can abandon. share may be null.
void ApplySessionDefaults(CURL* easy, CHttpShare* share, const TlsTrust& trust);
