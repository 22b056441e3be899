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
