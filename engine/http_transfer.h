#pragma once

#include "body_sink.h"
#include "job_types.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CFilesDownload;

// One GET with a range header on an easy handle that a multi handle drives.
// The body is appended to the caller's buffer in chunks of at most 1024
// bytes; each chunk is counted into the job's figures and followed by the
// pause test. Reading stops at maxBytes.
class CHttpTransfer {
public:
    CHttpTransfer(CFilesDownload& job, CURL* easy) : job(job), easy(easy) {}
    CHttpTransfer(const CHttpTransfer&) = delete;
    CHttpTransfer& operator=(const CHttpTransfer&) = delete;

    // Sets the request up for a new attempt; false when its texts cannot be
    // made. buffer must stay put until the transfer is done.
    bool Prepare(const std::string& url, uint32_t first, uint32_t last, std::vector<char>& buffer,
                 size_t maxBytes);
    // The same with the body handed to sink, which must stay put until the
    // transfer is done; a held sink pauses the transfer until Resume.
    bool Prepare(const std::string& url, uint32_t first, uint32_t last, CBodySink& sink);
    // Goes on after the sink held the body; the rate window starts again.
    void Resume();
    bool Held() const { return held; }

    // What the attempt came to, once curl reports it done with code.
    FetchResult Result(CURLcode code) const;
    // Whether the attempt has stayed under about 1 KiB/s for 60 s of the job's
    // clock (no byte at all included), which fails it like a stall.
    bool TooSlow(uint32_t now) const;
    // The same for one of transfers sharing the job's line: under the floor's
    // share (1/transfers of it), or without a byte for 60 s.
    bool TooSlow(uint32_t now, unsigned transfers) const;
    // Bytes of this attempt counted into the job's inFlightBytes and not yet
    // taken back out; the caller takes them when it drops or confirms them.
    uint64_t TakeCounted() { return std::exchange(counted, 0); }

private:
    bool PrepareRequest(const std::string& url, uint32_t first, uint32_t last);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    void ReserveBody();
    void CountChunk(uint32_t bytes);
    size_t ToSink(char* data, size_t total);

    struct SlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    CFilesDownload& job;
    CURL* easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::string url;
    std::vector<char>* buffer = nullptr;
    size_t maxBytes = 0;
    CBodySink* sink = nullptr;
    size_t skip = 0; // bytes of the chunk curl hands again after a pause, taken already
    uint32_t lastByteTick = 0;
    size_t expectedBytes = 0; // the range's length, 0 for an open end
    uint64_t counted = 0;
    uint32_t rateWindowStart = 0;
    uint32_t rateWindowBytes = 0;
    bool reserved = false;
    bool cancelled = false;
    bool capped = false;
    bool failed = false;
    bool held = false;
};
