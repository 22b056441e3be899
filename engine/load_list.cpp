/*
 * Runs one attempt at getting the manifest: fetch, size check, signature check when there is a
 * key, parse, then publishing the totals. A fetch that fails or is cancelled ends in ListRetry; a
 * body that does not pass a check ends in ListRejected with the first cause found. The flag
 * accepted decides the result while rejection just explains it, so an error status alone does not
 * refuse a body that passes.
 */
#include "load_list.h"

#include "files_download.h"
#include "http_fetch.h"
#include "http_session.h"
#include "http_url.h"
#include "manifest.h"
#include "manifest_signature.h"

#include <curl/curl.h>

#include <exception>

namespace {

bool IsErrorStatus(long status) {
    return status >= 400;
}

JobFailure FetchFailure(const FetchOutcome& outcome) {
    return RequestFailure(outcome.curlCode, outcome.httpStatus);
}

// The step's wait after a failed attempt, noting its cause.
ListResult RetryAfter(CFilesDownload& job, const JobFailure& cause) {
    job.NoteFailure(cause);
    job.clock.Sleep(1000);
    return ListRetry;
}

} // namespace

ListResult LoadList(CFilesDownload& job) {
    std::unique_ptr<CHttpSession> session = OpenSession(job);
    if (!session) {
        JobFailure cause = FailureOf(FailureKind::NoConnection);
        cause.curlCode = CURLE_FAILED_INIT;
        return RetryAfter(job, cause);
    }
    std::vector<char> buffer;
    FetchOutcome outcome;
    // One byte over the cap shows that the body is too long.
    const FetchResult fetched = FetchRange(0, job, buffer, job.manifestUrl, kOpenEnd,
                                           std::move(session), kManifestMaxBytes + 1, &outcome);
    if (fetched == FetchFailed) {
        return RetryAfter(job, FetchFailure(outcome));
    }
    // A cancelled fetch is no failure, so nothing is noted and no pause delays the stop.
    if (fetched == FetchCancelled) {
        return ListRetry;
    }
    // The status only names the cause: what is accepted is the body's matter.
    JobFailure rejection;
    if (IsErrorStatus(outcome.httpStatus)) {
        rejection = FetchFailure(outcome);
    }
    bool accepted = buffer.size() <= kManifestMaxBytes;
    if (!accepted && rejection.kind == FailureKind::None) {
        rejection = FailureOf(FailureKind::ListDamaged);
        rejection.damage = {0, ListFault::TooLong};
    }
    if (accepted && !job.manifestKey.empty()) {
        // A signed manifest: its detached signature sits beside it.
        std::vector<char> signature;
        FetchOutcome signatureOutcome;
        const FetchResult signatureFetched =
            FetchRange(0, job, signature, SignatureUrl(job.manifestUrl), kOpenEnd, OpenSession(job),
                       kSignatureFileMaxBytes + 1, &signatureOutcome);
        if (signatureFetched == FetchFailed) {
            return RetryAfter(job, FetchFailure(signatureOutcome));
        }
        if (signatureFetched == FetchCancelled) {
            return ListRetry;
        }
        accepted =
            VerifyManifestSignature(job.manifestKey, std::string_view(buffer.data(), buffer.size()),
                                    std::string_view(signature.data(), signature.size())) == 0;
        // An error status of the manifest itself, noted above, stays the cause. Otherwise the
        // signature's own status tells an absent file (404) from one that does not match.
        if (!accepted && rejection.kind == FailureKind::None) {
            const bool missing = IsErrorStatus(signatureOutcome.httpStatus);
            rejection =
                FailureOf(missing ? FailureKind::SignatureMissing : FailureKind::SignatureWrong);
            rejection.httpStatus = missing ? signatureOutcome.httpStatus : 0;
        }
    }
    // ParseManifest appends to files, so a list left from an earlier attempt must go first.
    job.files.clear();
    if (accepted) {
        ListDamage damage;
        try {
            // Added after the signature check, which must cover just the bytes that were fetched.
            buffer.push_back('\0');
            accepted = ParseManifest(buffer, job.baseUrl, job.files, &damage) == 0;
        } catch (const std::exception&) {
            accepted = false; // no memory for the terminator
            damage = {0, ListFault::NoMemory};
        }
        // A 404 page that does not parse keeps HttpStatus as its cause instead of a damaged line.
        if (!accepted && rejection.kind == FailureKind::None) {
            rejection.kind = damage.fault == ListFault::UnsafeName ? FailureKind::NameRefused
                                                                   : FailureKind::ListDamaged;
            rejection.damage = damage;
        }
    }
    if (!accepted) {
        job.NoteFailure(rejection);
        return ListRejected;
    }
    // Each size fits 32 bits but the sum may not: two files of 3 GiB make 6 GiB.
    uint64_t total = 0;
    for (const FileRecord& file : job.files) {
        total += file.size;
    }
    // The totals, the counters and the cleared failure change under one lock, so a reader that
    // takes it sees them together.
    std::lock_guard<std::mutex> guard(job.lock);
    job.totalBytes = total;
    job.confirmedBytes = 0;
    job.inFlightBytes = 0;
    job.failure = {};
    return ListAccepted;
}
