/*
 * Sets up one ranged GET on an easy handle and receives its body through curl's write callback,
 * into a vector or a sink. Each accepted chunk goes through CountChunk, which feeds the job's
 * figures and this attempt's rate window, and is followed by the pause test. The callback ends a
 * transfer by returning a short count, which curl reports as a write error; the flags cancelled,
 * failed and capped keep the real reason, and Result reads them before curl's code. A Prepare must
 * succeed before the handle is driven.
 */
#include "http_transfer.h"

#include "files_download.h"
#include "http_fetch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>

namespace {

// Accounting and the pause test happen after every chunk of at most this size.
constexpr size_t kChunkBytes = 1024;
// An attempt that receives fewer bytes than this in this long fails.
constexpr uint32_t kRateWindowMs = 60000;
// 61440 bytes in 60 seconds, a floor of 1024 bytes a second.
constexpr uint32_t kRateWindowBytes = 60 * 1024;

bool IsHttps(const std::string& url) {
    constexpr char kScheme[] = "https://";
    if (url.size() < sizeof(kScheme) - 1) {
        return false;
    }
    // sizeof counts the closing zero, so 8 characters are compared; upper case in the URL matches
    // too.
    for (size_t i = 0; i + 1 < sizeof(kScheme); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool CHttpTransfer::Prepare(const std::string& target, uint32_t first, uint32_t last,
                            CBodySink& bodySink) {
    // Just one of buffer and sink is set, and OnBody chooses its path by sink.
    buffer = nullptr;
    maxBytes = 0;
    sink = &bodySink;
    return PrepareRequest(target, first, last);
}

bool CHttpTransfer::Prepare(const std::string& target, uint32_t first, uint32_t last,
                            std::vector<char>& body, size_t limit) {
    buffer = &body;
    maxBytes = limit;
    sink = nullptr;
    return PrepareRequest(target, first, last);
}

bool CHttpTransfer::PrepareRequest(const std::string& target, uint32_t first, uint32_t last) {
    skip = 0;
    held = false;
    lastByteTick = job.clock.TickCount();
    // Both offsets are inclusive: 0 to 1023 is 1024 bytes. first must not be above last.
    expectedBytes = last == kOpenEnd ? 0 : static_cast<size_t>(last - first) + 1;
    // Bytes not yet fetched with TakeCounted are forgotten here but stay in the job's
    // inFlightBytes, so take them before preparing again.
    counted = 0;
    rateWindowStart = job.clock.TickCount();
    rateWindowBytes = 0;
    reserved = false;
    cancelled = false;
    capped = false;
    failed = false;
    try {
        url = target;
        char range[64];
        if (last == kOpenEnd) {
            std::snprintf(range, sizeof(range), "Range: bytes=%u-", first);
        } else {
            std::snprintf(range, sizeof(range), "Range: bytes=%u-%u", first, last);
        }
        headers.reset();
        for (const char* line :
             {static_cast<const char*>(range), "Pragma: no-cache", "Cache-Control: no-cache"}) {
            curl_slist* grown = curl_slist_append(headers.get(), line);
            if (!grown) {
                return false;
            }
            // The append usually returns the same head, which reset would free while keeping it.
            // Releasing only after success leaves the old list owned when the append fails.
            headers.release();
            headers.reset(grown);
        }
    } catch (const std::exception&) {
        return false;
    }
    if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        return false;
    }
    // A redirect may not lower the scheme: what came over https is never
    // replaced by what plain http gives.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // curl keeps this pointer and does not copy the list, so headers must live until the request
    // is over.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CHttpTransfer::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    return true;
}

FetchResult CHttpTransfer::Result(CURLcode code) const {
    if (cancelled) {
        return FetchCancelled;
    }
    if (failed) {
        return FetchFailed;
    }
    if (capped) {
        return FetchComplete; // the caller has all it can use
    }
    return code == CURLE_OK ? FetchComplete : FetchFailed;
}

bool CHttpTransfer::TooSlow(uint32_t now) const {
    // Unsigned subtraction gives the right span even when the tick count wraps.
    return now - rateWindowStart >= kRateWindowMs && rateWindowBytes < kRateWindowBytes;
}

bool CHttpTransfer::TooSlow(uint32_t now, unsigned transfers) const {
    if (held) {
        return false;
    }
    // The share test alone can miss a stall: with 4 transfers the share is 61440 / 4 = 15360
    // bytes, so one that received 20000 and then went silent would pass it for good.
    if (now - lastByteTick >= kRateWindowMs) {
        return true;
    }
    return now - rateWindowStart >= kRateWindowMs &&
           rateWindowBytes < kRateWindowBytes / std::max(1u, transfers);
}

void CHttpTransfer::Resume() {
    if (!held) {
        return;
    }
    // Cleared before curl goes on, because curl_easy_pause may call OnBody at once and the sink
    // may hold again. The ticks restart so that the time spent held does not count as a stall.
    held = false;
    rateWindowStart = lastByteTick = job.clock.TickCount();
    rateWindowBytes = 0;
    curl_easy_pause(easy, CURLPAUSE_CONT);
}

// Room for the whole body at its first block, so large pieces are not copied
// again and again; bounded by what the caller accepts.
void CHttpTransfer::ReserveBody() {
    curl_off_t announced = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // Without an announced length the range's own length serves, which is 0 for an open end.
    size_t wanted = announced > 0 ? static_cast<size_t>(announced) : expectedBytes;
    wanted = std::min(wanted, maxBytes);
    try {
        buffer->reserve(buffer->size() + wanted);
    } catch (const std::exception&) {
        // Growing chunk by chunk may still succeed.
    }
}

void CHttpTransfer::CountChunk(uint32_t bytes) {
    uint32_t now;
    {
        std::lock_guard<std::mutex> guard(job.lock);
        job.inFlightBytes += bytes;
        job.windowBytes += bytes;
        // Read under the lock: a tick taken earlier could lie before a windowStartTick set
        // meanwhile by another thread, and elapsed would wrap to a huge value.
        now = job.clock.TickCount();
        const uint32_t elapsed = now - job.windowStartTick; // wraps harmlessly
        if (elapsed >= 1000) {
            // For example, 512000 bytes in 1250 ms give 409600 bytes a second. Doubles keep the
            // product from overflowing.
            job.bytesPerSecond = static_cast<uint32_t>(static_cast<double>(job.windowBytes) *
                                                       1000.0 / static_cast<double>(elapsed));
            job.windowStartTick = now;
            job.windowBytes = 0;
        }
    }
    counted += bytes;
    lastByteTick = now;
    // The window restarts each time it has reached the floor, so it always
    // covers the time since the attempt last went fast enough.
    rateWindowBytes += bytes;
    if (rateWindowBytes >= kRateWindowBytes) {
        rateWindowStart = now;
        rateWindowBytes = 0;
    }
}

size_t CHttpTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<CHttpTransfer*>(self);
    if (transfer.sink) {
        return transfer.ToSink(data, size * count);
    }
    std::vector<char>& buffer = *transfer.buffer;
    const size_t total = size * count;
    if (!transfer.reserved) {
        transfer.reserved = true;
        transfer.ReserveBody();
    }
    const size_t held = buffer.size();
    // maxBytes bounds the whole buffer, including what it held before. With a limit of 1000, 900
    // held and 300 arriving, 100 are taken and the transfer ends as capped. A body that just
    // reaches the limit is not capped unless more bytes follow.
    const size_t take = held >= transfer.maxBytes ? 0 : std::min(total, transfer.maxBytes - held);
    try {
        for (size_t done = 0; done < take;) {
            const size_t n = std::min(take - done, kChunkBytes);
            buffer.insert(buffer.end(), data + done, data + done + n);
            done += n;
            transfer.CountChunk(static_cast<uint32_t>(n));
            // Tested after the chunk is stored and counted, so a cancelled attempt's figures match
            // its buffer.
            if (!transfer.job.running.load()) {
                transfer.cancelled = true;
                return 0;
            }
        }
    } catch (const std::exception&) {
        transfer.failed = true;
        return 0;
    }
    if (take < total) {
        transfer.capped = true;
        return 0;
    }
    return total;
}

// After a pause curl hands the same chunk again: the bytes taken before it
// are skipped.
size_t CHttpTransfer::ToSink(char* data, size_t total) {
    // If a sink takes 1500 bytes of a 4096-byte block and then holds, skip is 1500 and the
    // repeated block goes on from there, so no byte is delivered or counted twice.
    size_t done = std::min(skip, total);
    skip = 0;
    while (done < total) {
        const size_t n = std::min(total - done, kChunkBytes);
        size_t took = 0;
        try {
            took = sink->Take(data + done, n);
        } catch (const std::exception&) {
            failed = true;
            return 0;
        }
        if (took > 0) {
            CountChunk(static_cast<uint32_t>(took));
            done += took;
            if (!job.running.load()) {
                cancelled = true;
                return 0;
            }
        }
        // A short take carries no reason of its own, so the sink's status decides between pausing,
        // stopping and failing.
        if (took < n) {
            switch (sink->Status()) {
            case CBodySink::State::Held:
                skip = done;
                held = true;
                return CURL_WRITEFUNC_PAUSE;
            case CBodySink::State::Full:
                capped = true;
                return 0;
            // A sink that took less yet calls itself open counts as failed, since offering the
            // rest again might never end.
            case CBodySink::State::Open:
            case CBodySink::State::Failed:
                failed = true;
                return 0;
            }
        }
    }
    return total;
}
