#include "md5.h"

#include "openssl_pointers.h"

#include <openssl/evp.h>

#include <atomic>
#include <mutex>

namespace {

// The fetched algorithm and the number of LoadMd5 calls not yet released.
std::mutex bindingLock;
unsigned bindingUsers = 0;
std::atomic<EVP_MD*> boundMd5{nullptr};

} // namespace

int LoadMd5() {
    std::lock_guard<std::mutex> guard(bindingLock);
    if (bindingUsers == 0) {
        EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
        if (!md5) {
            return -1;
        }
        boundMd5.store(md5);
    }
    ++bindingUsers;
    return 0;
}

void ReleaseMd5() {
    std::lock_guard<std::mutex> guard(bindingLock);
    if (bindingUsers == 0) {
        return;
    }
    if (--bindingUsers == 0) {
        EVP_MD_free(boundMd5.exchange(nullptr));
    }
}

namespace {

// Callers hold a binding; without one the implicitly fetched algorithm serves.
const EVP_MD* Md5Algorithm() {
    const EVP_MD* md5 = boundMd5.load();
    return md5 ? md5 : EVP_md5();
}

// Finishes context's digest as 32 uppercase hexadecimal digits; empty on failure.
std::u16string FinishHex(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1 || length != 16) {
        return {};
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string text(32, u'0');
    for (unsigned i = 0; i < 16; ++i) {
        text[2 * i] = static_cast<char16_t>(kHex[digest[i] >> 4]);
        text[2 * i + 1] = static_cast<char16_t>(kHex[digest[i] & 0x0F]);
    }
    return text;
}

} // namespace

std::u16string Md5Hex(const void* data, size_t size) {
    // A context of its own per call: a thread_local one would be freed at
    // thread exit after the storage that holds it on mingw-w64 (emutls).
    const DigestContextPointer context(EVP_MD_CTX_new());
    const EVP_MD* md5 = Md5Algorithm();
    if (!context || !md5 || EVP_DigestInit_ex2(context.get(), md5, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, size) != 1) {
        return {}; // matches no digest
    }
    return FinishHex(context.get());
}

CMd5Stream::CMd5Stream() : context(EVP_MD_CTX_new()) {
    Reset();
}

CMd5Stream::~CMd5Stream() {
    EVP_MD_CTX_free(context);
}

void CMd5Stream::Reset() {
    const EVP_MD* md5 = Md5Algorithm();
    healthy = context && md5 && EVP_DigestInit_ex2(context, md5, nullptr) == 1;
}

void CMd5Stream::Update(const void* data, size_t size) {
    healthy = healthy && EVP_DigestUpdate(context, data, size) == 1;
}

std::u16string CMd5Stream::Finish() {
    std::u16string text = healthy ? FinishHex(context) : std::u16string();
    healthy = false; // a finished digest takes no more bytes until Reset
    return text;
}
