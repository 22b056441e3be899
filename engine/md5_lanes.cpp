/*
 * Computes the MD5 digests of up to eight byte ranges, where possible in one pass with each range
 * in its own 32-bit lane of the AVX2 registers. Whole 64-byte blocks go through the vector rounds
 * in runs as long as the shortest unfinished range; each range's remainder and padding then go
 * through scalar rounds. Both sets of rounds share the same tables and must compute the same
 * function, since a range's state passes from one to the other. Without AVX2, or for a single
 * range, Md5Hex does the work.
 */
#include "md5_lanes.h"

#include "md5.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

// Not on Windows: mingw-w64's GCC keeps the stack 16-byte aligned and would
// spill 32-byte vectors with aligned moves.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define KORVATH_MD5_LANES 1
#include <immintrin.h>
#endif

namespace {

void OneByOne(const void* const* data, const size_t* sizes, size_t count, std::u16string* digests) {
    for (size_t i = 0; i < count; ++i) {
        digests[i] = Md5Hex(data[i], sizes[i]);
    }
}

} // namespace

#ifdef KORVATH_MD5_LANES

namespace {

// The sine table of RFC 1321: floor(|sin(i + 1)| * 2^32), exact in doubles.
std::array<uint32_t, 64> MakeSines() {
    // For i = 0, sin(1) is about 0.84147, and times 2^32 that gives 3614090360, or 0xd76aa478.
    std::array<uint32_t, 64> sines{};
    for (size_t i = 0; i < sines.size(); ++i) {
        sines[i] =
            static_cast<uint32_t>(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
    }
    return sines;
}

const std::array<uint32_t, 64> kSines = MakeSines();
constexpr uint32_t kStart[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// s must be from 1 to 31, as a shift by 32 is undefined; kShifts stays within 4 to 23.
uint32_t Rotate(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// Put together byte by byte, so p needs no alignment and the host's byte order does not matter.
uint32_t LoadLittle(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The row is the round and the column the step's place in its group of four: step 17 uses
// kShifts[1][1], which is 9.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word that step i of the 64 adds, round by round.
constexpr int Word(int i) {
    // i counts through all 64 steps, not from 0 in each round; the extra multiples of 16 vanish in
    // the remainder. Step 17 takes word (5 * 17 + 1) % 16 = 86 % 16 = 6.
    switch (i / 16) {
    case 0:
        return i;
    case 1:
        return (5 * i + 1) % 16;
    case 2:
        return (3 * i + 5) % 16;
    default:
        return (7 * i) % 16;
    }
}

// One block into state, one range at a time: the ends of the ranges.
void ScalarBlock(uint32_t state[4], const unsigned char* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = LoadLittle(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        switch (i / 16) {
        case 0:
            // Picks the bits of c where b is set and those of d elsewhere, with one operation
            // fewer than (b & c) | (~b & d). The next case does the same with d choosing between b
            // and c.
            f = d ^ (b & (c ^ d));
            break;
        case 1:
            f = c ^ (d & (b ^ c));
            break;
        case 2:
            f = b ^ c ^ d;
            break;
        default:
            f = c ^ (b | ~d);
            break;
        }
        const uint32_t next = b + Rotate(a + f + kSines[i] + m[Word(i)], kShifts[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// The bytes after the last whole block, the padding and the length.
void FinishScalar(uint32_t state[4], const unsigned char* rest, size_t restSize, uint64_t total) {
    // Room for two blocks, zeroed because the padding between the 0x80 byte and the length must be
    // zeros.
    unsigned char tail[128] = {};
    if (restSize > 0) {
        std::memcpy(tail, rest, restSize);
    }
    tail[restSize] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 places: a rest of 55 fills one block exactly,
    // while 56 would need 65 and takes a second block.
    const size_t blocks = restSize < 56 ? 1 : 2;
    // The length covers the whole range, not just the rest, and is stored in bits with its low
    // byte first.
    const uint64_t bits = total * 8;
    for (int i = 0; i < 8; ++i) {
        tail[blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    for (size_t i = 0; i < blocks; ++i) {
        ScalarBlock(state, tail + 64 * i);
    }
}

std::u16string Hex(const uint32_t state[4]) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string text(32, u'0');
    for (int i = 0; i < 16; ++i) {
        // Each state word is written low byte first, so 0x67452301 comes out as "01234567".
        const unsigned byte = (state[i / 4] >> (8 * (i % 4))) & 0xFF;
        text[2 * i] = static_cast<char16_t>(kHex[byte >> 4]);
        text[2 * i + 1] = static_cast<char16_t>(kHex[byte & 0x0F]);
    }
    return text;
}

// Lets single functions use AVX2 while the rest of the file keeps the build's own target. Such
// code may run only once Md5LanesAvailable has returned true.
#define KORVATH_AVX2 __attribute__((target("avx2")))

KORVATH_AVX2 inline __m256i RotateLanes(__m256i x, int s) {
    return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
}

// Words first to eighth of eight lanes' rows become eight vectors of one word
// each.
KORVATH_AVX2 inline void Transpose(__m256i r[8]) {
    // The unpack steps work within each 128-bit half and the last step joins halves. t0 starts
    // with word 0 of lanes 0 and 1, u0 has word 0 of lanes 0 to 3 below and their word 4 above, so
    // r[0] gets word 0 of all eight lanes and r[4] word 4.
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// blocks whole blocks of each lane, lane i's from at[i] on (a lane whose step
// is 0 reads its one block again and again; its state is not used).
KORVATH_AVX2 void LaneBlocks(__m256i state[4], const unsigned char* const at[8],
                             const size_t step[8], size_t blocks) {
    __m256i sines[64];
    for (int i = 0; i < 64; ++i) {
        sines[i] = _mm256_set1_epi32(static_cast<int>(kSines[i]));
    }
    const __m256i ones = _mm256_set1_epi32(-1);
    for (size_t n = 0; n < blocks; ++n) {
        __m256i m[16];
        for (int half = 0; half < 2; ++half) {
#pragma GCC unroll 8
            for (int lane = 0; lane < 8; ++lane) {
                // A block is two registers long, so each half is loaded and transposed by itself:
                // words 0 to 7, then 8 to 15. The loads are unaligned because a range may start at
                // any address.
                m[8 * half + lane] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(at[lane] + n * step[lane] + 32 * half));
            }
            Transpose(m + 8 * half);
        }
        __m256i a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
        for (int i = 0; i < 64; ++i) {
            __m256i f;
            switch (i / 16) {
            case 0:
                f = _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
                break;
            case 1:
                f = _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
                break;
            case 2:
                f = _mm256_xor_si256(_mm256_xor_si256(b, c), d);
                break;
            default:
                // The exclusive or with all ones is ~d, for which AVX2 has no instruction of its
                // own.
                f = _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)));
                break;
            }
            const __m256i sum =
                _mm256_add_epi32(_mm256_add_epi32(a, f), _mm256_add_epi32(sines[i], m[Word(i)]));
            const __m256i next = _mm256_add_epi32(b, RotateLanes(sum, kShifts[i / 16][i % 4]));
            a = d;
            d = c;
            c = b;
            b = next;
        }
        state[0] = _mm256_add_epi32(state[0], a);
        state[1] = _mm256_add_epi32(state[1], b);
        state[2] = _mm256_add_epi32(state[2], c);
        state[3] = _mm256_add_epi32(state[3], d);
    }
}

KORVATH_AVX2 void HashLanes(const void* const* data, const size_t* sizes, size_t count,
                            std::u16string* digests) {
    // Idle lanes are still loaded on every block, so they need 64 readable bytes to point at.
    static const unsigned char kIdle[64] = {};
    const unsigned char* at[8];
    size_t step[8];
    size_t left[8]; // whole blocks still to go through the lanes
    for (size_t lane = 0; lane < 8; ++lane) {
        // A range under 64 bytes has no whole block: its lane idles from the start, and its final
        // state stays kStart for FinishScalar.
        const bool used = lane < count && sizes[lane] >= 64;
        at[lane] = used ? static_cast<const unsigned char*>(data[lane]) : kIdle;
        step[lane] = used ? 64 : 0;
        left[lane] = used ? sizes[lane] / 64 : 0;
    }
    uint32_t final[8][4]; // each lane's state after its whole blocks
    __m256i state[4];
    for (int w = 0; w < 4; ++w) {
        state[w] = _mm256_set1_epi32(static_cast<int>(kStart[w]));
        for (size_t lane = 0; lane < 8; ++lane) {
            final[lane][w] = kStart[w];
        }
    }
    // Each run is as long as the shortest unfinished lane and so ends at least one lane. Ranges of
    // 640, 200 and 64 bytes have 10, 3 and 1 blocks and take runs of 1, 2 and 7.
    for (;;) {
        size_t blocks = 0;
        for (size_t lane = 0; lane < 8; ++lane) {
            if (left[lane] > 0 && (blocks == 0 || left[lane] < blocks)) {
                blocks = left[lane];
            }
        }
        if (blocks == 0) {
            break;
        }
        LaneBlocks(state, at, step, blocks);
        alignas(32) uint32_t words[4][8];
        for (int w = 0; w < 4; ++w) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(words[w]), state[w]);
        }
        for (size_t lane = 0; lane < 8; ++lane) {
            if (left[lane] > 0) {
                at[lane] += blocks * 64;
                left[lane] -= blocks;
                if (left[lane] == 0) {
                    // Its whole blocks are through: it idles from here on.
                    for (int w = 0; w < 4; ++w) {
                        // Saved now, because later runs keep mixing the idle block into this lane
                        // of the state.
                        final[lane][w] = words[w][lane];
                    }
                    at[lane] = kIdle;
                    step[lane] = 0;
                }
            }
        }
    }
    for (size_t lane = 0; lane < count; ++lane) {
        uint32_t* own = final[lane];
        // For 200 bytes, 192 went through the lanes and 8 are left; the padding still records all
        // 200.
        const size_t whole = sizes[lane] / 64 * 64;
        FinishScalar(own, static_cast<const unsigned char*>(data[lane]) + whole,
                     sizes[lane] - whole, sizes[lane]);
        digests[lane] = Hex(own);
    }
}

} // namespace

bool Md5LanesAvailable() {
    // The processor is asked once, and later calls reuse the answer.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

void Md5Lanes(const void* const* data, const size_t* sizes, size_t count, std::u16string* digests) {
    // Ranges past the eighth are not hashed, and their places in digests stay untouched.
    count = std::min(count, kMd5Lanes);
    if (count > 1 && Md5LanesAvailable()) {
        HashLanes(data, sizes, count, digests);
    } else {
        OneByOne(data, sizes, count, digests);
    }
}

#else

bool Md5LanesAvailable() {
    return false;
}

void Md5Lanes(const void* const* data, const size_t* sizes, size_t count, std::u16string* digests) {
    OneByOne(data, sizes, std::min(count, kMd5Lanes), digests);
}

#endif
