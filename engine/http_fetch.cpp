#include "http_fetch.h"

#include "files_download.h"
#include "http_session.h"
#include "md5.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

namespace {

// Accounting and the pause test happen after every chunk of at most this size.
constexpr size_t kChunkBytes = 1024;
// A transfer that receives no byte for this long fails, like the platform default.
constexpr uint32_t kReceiveTimeoutMs = 60000;
constexpr long kConnectTimeoutMs = 60000;
constexpr long kMaxRedirects = 5;
constexpr long kReceiveBufferBytes = 64 * 1024;

void EnsureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool NeedsEncoding(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) {
        return true;
    }
    switch (c) {
    case '"':
    case '#':
    case '%':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

// Percent-encodes, after the authority, every byte that cannot stand raw in a
// request target; URLs are built by plain concatenation of manifest text.
std::string EncodeUrl(std::string_view url) {
    size_t start = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        start = url.find_first_of("/?#", scheme + 3);
        if (start == std::string_view::npos) {
            return std::string(url);
        }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded(url.substr(0, start));
    encoded.reserve(url.size() + 16);
    for (const char raw : url.substr(start)) {
        const auto c = static_cast<unsigned char>(raw);
        if (NeedsEncoding(c)) {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        } else {
            encoded += raw;
        }
    }
    return encoded;
}

struct CTransfer {
    CFilesDownload& job;
    std::vector<char>& buffer;
    CURL* easy;
    size_t maxBytes;
    size_t expectedBytes; // the range's length, 0 for an open end
    uint32_t lastDataTick;
    CMd5Stream* digest;
    bool reserved = false;
    bool cancelled = false;
    bool capped = false;
    bool failed = false;
};

// Room for the whole body at its first block, so large pieces are not copied
// again and again; bounded by what the caller accepts.
void ReserveBody(CTransfer& transfer) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    size_t wanted = announced > 0 ? static_cast<size_t>(announced) : transfer.expectedBytes;
    wanted = std::min(wanted, transfer.maxBytes);
    try {
        transfer.buffer.reserve(transfer.buffer.size() + wanted);
    } catch (const std::exception&) {
        // Growing chunk by chunk may still succeed.
    }
}

void CountChunk(CTransfer& transfer, uint32_t bytes) {
    CFilesDownload& job = transfer.job;
    std::lock_guard<std::mutex> guard(job.lock);
    job.inFlightBytes += bytes;
    job.windowBytes += bytes;
    const uint32_t now = job.clock.TickCount();
    const uint32_t elapsed = now - job.windowStartTick; // wraps harmlessly
    if (elapsed >= 1000) {
        job.bytesPerSecond = static_cast<uint32_t>(static_cast<double>(job.windowBytes) * 1000.0 /
                                                   static_cast<double>(elapsed));
        job.windowStartTick = now;
        job.windowBytes = 0;
    }
    transfer.lastDataTick = now;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<CTransfer*>(context);
    const size_t total = size * count;
    if (!transfer.reserved) {
        transfer.reserved = true;
        ReserveBody(transfer);
    }
    const size_t held = transfer.buffer.size();
    const size_t take = held >= transfer.maxBytes ? 0 : std::min(total, transfer.maxBytes - held);
    try {
        for (size_t done = 0; done < take;) {
            const size_t n = std::min(take - done, kChunkBytes);
            transfer.buffer.insert(transfer.buffer.end(), data + done, data + done + n);
            if (transfer.digest) {
                transfer.digest->Update(data + done, n);
            }
            done += n;
            CountChunk(transfer, static_cast<uint32_t>(n));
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
        transfer.capped = true; // the caller has all it can use
        return 0;
    }
    return total;
}

// Called by curl about once a second even while no byte arrives.
int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<CTransfer*>(context);
    if (!transfer.job.running.load()) {
        transfer.cancelled = true;
        return 1;
    }
    if (transfer.job.clock.TickCount() - transfer.lastDataTick >= kReceiveTimeoutMs) {
        transfer.failed = true;
        return 1;
    }
    return 0;
}

} // namespace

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

std::unique_ptr<CHttpSession> OpenSession(CFilesDownload& job) {
    EnsureCurl();
    CHttpShare* share = job.httpShare.get();
    CURL* easy = share ? share->TakeEasy() : curl_easy_init();
    if (!easy) {
        return nullptr;
    }
    std::unique_ptr<CHttpSession> session(new (std::nothrow) CHttpSession(easy, share));
    if (!session) {
        curl_easy_cleanup(easy);
        return nullptr;
    }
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
    return session;
}

namespace {

FetchResult Fetch(uint32_t first, CFilesDownload& job, std::vector<char>& buffer,
                  const std::u16string& url, uint32_t last, std::unique_ptr<CHttpSession>& session,
                  size_t maxBytes, CMd5Stream* digest) {
    if (!session) {
        return FetchFailed;
    }
    CURL* easy = session->Handle();

    char range[64];
    if (last == kOpenEnd) {
        std::snprintf(range, sizeof(range), "Range: bytes=%u-", first);
    } else {
        std::snprintf(range, sizeof(range), "Range: bytes=%u-%u", first, last);
    }
    HeaderList headers;
    for (const char* line :
         {static_cast<const char*>(range), "Pragma: no-cache", "Cache-Control: no-cache"}) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (!grown) {
            return FetchFailed;
        }
        headers.release();
        headers.reset(grown);
    }

    const std::string target = EncodeUrl(Utf16ToUtf8(url));
    if (curl_easy_setopt(easy, CURLOPT_URL, target.c_str()) != CURLE_OK) {
        return FetchFailed;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    CTransfer transfer{job,
                       buffer,
                       easy,
                       maxBytes,
                       last == kOpenEnd ? 0 : static_cast<size_t>(last - first) + 1,
                       job.clock.TickCount(),
                       digest};
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(easy);
    session.reset(); // close the request before the header list goes
    if (transfer.cancelled) {
        return FetchCancelled;
    }
    if (transfer.failed) {
        return FetchFailed;
    }
    if (transfer.capped) {
        return FetchComplete;
    }
    return code == CURLE_OK ? FetchComplete : FetchFailed;
}

} // namespace

FetchResult FetchRange(uint32_t first, CFilesDownload& job, std::vector<char>& buffer,
                       const std::u16string& url, uint32_t last,
                       std::unique_ptr<CHttpSession> session, size_t maxBytes, CMd5Stream* digest) {
    try {
        return Fetch(first, job, buffer, url, last, session, maxBytes, digest);
    } catch (const std::exception&) {
        return FetchFailed; // no memory for the request's texts; the session still closes
    }
}
