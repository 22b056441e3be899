#include "http_session.h"

#include <utility>

namespace {

constexpr long kConnectTimeoutMs = 60000;
constexpr long kMaxRedirects = 5;
constexpr long kReceiveBufferBytes = 64 * 1024;

} // namespace

void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CHttpShare::CHttpShare() {
    EnsureCurl();
    share = curl_share_init();
    if (share) {
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CHttpShare::Lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CHttpShare::Unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
}

CHttpShare::~CHttpShare() {
    // Handles go before the share they use.
    if (idle) {
        curl_easy_cleanup(idle);
    }
    if (share) {
        curl_share_cleanup(share);
    }
}

void CHttpShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CHttpShare*>(self)->locks[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].lock();
}

void CHttpShare::Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CHttpShare*>(self)->locks[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
}

CURL* CHttpShare::TakeEasy() {
    {
        std::lock_guard<std::mutex> guard(idleLock);
        if (idle) {
            return std::exchange(idle, nullptr);
        }
    }
    return curl_easy_init();
}

void CHttpShare::ReturnEasy(CURL* easy) {
    // Back to the defaults, so no pointer into a finished request survives;
    // its connections stay in the share.
    curl_easy_reset(easy);
    {
        std::lock_guard<std::mutex> guard(idleLock);
        if (!idle) {
            idle = easy;
            return;
        }
    }
    curl_easy_cleanup(easy);
}

CHttpSession::~CHttpSession() {
    if (owner) {
        owner->ReturnEasy(easy);
    } else {
        curl_easy_cleanup(easy);
    }
}

void ApplySessionDefaults(CURL* easy, CHttpShare* share, const TlsTrust& trust) {
    if (share && share->Handle()) {
        curl_easy_setopt(easy, CURLOPT_SHARE, share->Handle());
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "FilesDownload");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // Removing a transfer whose threaded name lookup still runs leaves the
    // lookup's thread to finish alone instead of waiting for it, so a pause
    // or a shutdown is not held by a resolver that hangs.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    if (!trust.caFolder.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, trust.caFolder.c_str());
    }
    if (!trust.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.caFile.c_str());
    }
}
