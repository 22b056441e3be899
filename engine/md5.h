#pragma once

#include <cstddef>
#include <string>

// Binds the process-wide MD5 implementation; 0 on success, -1 when unavailable.
// Every successful call is balanced by ReleaseMd5, so jobs in one process
// never unbind it under each other.
int LoadMd5();
void ReleaseMd5();

// RFC 1321 digest of the bytes as 32 uppercase hexadecimal digits.
std::u16string Md5Hex(const void* data, size_t size);

struct evp_md_ctx_st;

// An MD5 digest fed block by block, so that a piece read in small blocks is
// hashed while each block is still in the processor's cache.
class CMd5Stream {
public:
    CMd5Stream();
    ~CMd5Stream();
    CMd5Stream(const CMd5Stream&) = delete;
    CMd5Stream& operator=(const CMd5Stream&) = delete;

    // Starts a new digest.
    void Reset();
    void Update(const void* data, size_t size);
    // The digest of everything fed since Reset, written as Md5Hex writes it;
    // empty (matching no digest) when the digest could not be computed.
    std::u16string Finish();

private:
    evp_md_ctx_st* context;
    bool healthy = false;
};
