/*
 * Runs one ranged GET to its end on the calling thread, using a multi handle of its own so that a
 * pause or a stalled line is noticed between short waits. OpenSession supplies the easy handle
 * with its defaults set, and FetchRange takes that session over, drives it through Fetch and turns
 * an exception into a failed result.
 */
#include "http_fetch.h"

#include "files_download.h"
#include "http_multi.h"
#include "http_session.h"
#include "http_transfer.h"
#include "http_url.h"

#include <exception>
#include <new>
#include <utility>

namespace {

// How long a wait for the network may last before the pause and the rate
// floor are looked at again.
constexpr int kPollMs = 100;

FetchResult Fetch(uint32_t first, CFilesDownload& job, std::vector<char>& buffer,
                  const std::u16string& url, uint32_t last, std::unique_ptr<CHttpSession>& session,
                  size_t maxBytes, FetchOutcome& outcome) {
    if (!session) {
        outcome.curlCode = CURLE_FAILED_INIT;
        return FetchFailed;
    }
    CURL* easy = session->Handle();
    CHttpMulti multi(1);
    CHttpTransfer transfer(job, easy);
    if (!multi.Valid() || !transfer.Prepare(RequestUrl(url), first, last, buffer, maxBytes) ||
        !multi.Add(easy)) {
        outcome.curlCode = CURLE_FAILED_INIT;
        return FetchFailed;
    }
    FetchResult result = FetchFailed;
    for (;;) {
        multi.Perform();
        CURL* done = nullptr;
        CURLcode code = CURLE_OK;
        // Looked at before the pause and the rate, so a transfer that finished in this pass keeps
        // its own result.
        if (multi.NextDone(done, code)) {
            result = transfer.Result(code);
            outcome.curlCode = code;
            // An HTTP error status still gives FetchComplete, so the caller must check httpStatus.
            // At the maxBytes cap, curlCode holds a write error beside FetchComplete.
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
            break;
        }
        if (!job.running.load()) {
            result = FetchCancelled;
            break;
        }
        // Tested here and not in the body callback, which does not run while no bytes come.
        if (transfer.TooSlow(job.clock.TickCount())) {
            result = FetchFailed;
            outcome.curlCode = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        multi.Poll(kPollMs);
    }
    // The request goes before its header list and its multi handle.
    multi.Remove(easy);
    // This resets or frees the handle, so easy must not be used afterwards.
    session.reset();
    return result;
}

} // namespace

std::unique_ptr<CHttpSession> OpenSession(CFilesDownload& job) {
    EnsureCurl();
    CHttpShare* share = job.httpShare.get();
    CURL* easy = share ? share->TakeEasy() : curl_easy_init();
    if (!easy) {
        return nullptr;
    }
    std::unique_ptr<CHttpSession> session(new (std::nothrow) CHttpSession(easy, share));
    if (!session) {
        // No session owns the handle yet, so it has to be freed by hand.
        curl_easy_cleanup(easy);
        return nullptr;
    }
    ApplySessionDefaults(easy, share, job.options.trust);
    return session;
}

FetchResult FetchRange(uint32_t first, CFilesDownload& job, std::vector<char>& buffer,
                       const std::u16string& url, uint32_t last,
                       std::unique_ptr<CHttpSession> session, size_t maxBytes,
                       FetchOutcome* outcome) {
    FetchOutcome told;
    FetchResult result = FetchFailed;
    try {
        result = Fetch(first, job, buffer, url, last, session, maxBytes, told);
    } catch (const std::exception&) {
        // No memory for the request's texts; the session still closes.
        told.curlCode = CURLE_OUT_OF_MEMORY;
    }
    // Filled in on failure as well, so the caller can tell why the attempt ended.
    if (outcome) {
        *outcome = told;
    }
    return result;
}
