#include "load_list.h"

#include "files_download.h"
#include "http_fetch.h"
#include "http_session.h"
#include "manifest.h"
#include "manifest_signature.h"

#include <exception>

ListResult LoadList(CFilesDownload& job) {
    std::unique_ptr<CHttpSession> session = OpenSession(job);
    if (!session) {
        job.clock.Sleep(1000);
        return ListRetry;
    }
    std::vector<char> buffer;
    // One byte over the cap shows that the body is too long.
    const FetchResult fetched = FetchRange(0, job, buffer, job.manifestUrl, kOpenEnd,
                                           std::move(session), kManifestMaxBytes + 1);
    if (fetched == FetchFailed) {
        job.clock.Sleep(1000);
        return ListRetry;
    }
    if (fetched == FetchCancelled) {
        return ListRetry;
    }
    bool accepted = buffer.size() <= kManifestMaxBytes;
    if (accepted && !job.manifestKey.empty()) {
        // A signed manifest: its detached signature sits beside it.
        std::vector<char> signature;
        const FetchResult signatureFetched =
            FetchRange(0, job, signature, job.manifestUrl + u".sig", kOpenEnd, OpenSession(job),
                       kSignatureFileMaxBytes + 1);
        if (signatureFetched == FetchFailed) {
            job.clock.Sleep(1000);
            return ListRetry;
        }
        if (signatureFetched == FetchCancelled) {
            return ListRetry;
        }
        accepted =
            VerifyManifestSignature(job.manifestKey, std::string_view(buffer.data(), buffer.size()),
                                    std::string_view(signature.data(), signature.size())) == 0;
    }
    job.files.clear();
    if (accepted) {
        try {
            buffer.push_back('\0');
            accepted = ParseManifest(buffer, job.baseUrl, job.files) == 0;
        } catch (const std::exception&) {
            accepted = false; // no memory for the terminator
        }
    }
    if (!accepted) {
        return ListRejected;
    }
    uint64_t total = 0;
    for (const FileRecord& file : job.files) {
        total += file.size;
    }
    std::lock_guard<std::mutex> guard(job.lock);
    job.totalBytes = total;
    job.confirmedBytes = 0;
    job.inFlightBytes = 0;
    return ListAccepted;
}
