#pragma once

#include <vector>

// Ways a server answers the range request of one piece. None is the honest
// 206; every other one must never put a byte on disk.
enum class ReplyFault {
    None,
    Shifted,            // 206, the right length, the bytes one offset further on
    Extra,              // 206, the piece and 16 bytes more
    Short,              // 206, the piece without its last byte
    Flipped,            // 206, one bit of the piece flipped
    Html200,            // 200, an HTML page exactly as long as the piece
    Status416,          // 416, an error page exactly as long as the piece
    Status503,          // 503 with Retry-After, an error page as long as the piece
    RedirectLoop,       // 302 to a pair of URLs that redirect to each other
    RedirectToFile,     // 302 to a file:// URL of a local file holding the right bytes
    DroppedMidBody,     // 206, half the piece, then the connection is closed
    HeadersThenSilence, // 206 and its headers, then no byte at all
    TwoBytesPerSecond,  // 206, the right bytes at 2 bytes per second
    EndlessBody,        // 206 without a length, bytes without end
    HugeContentLength,  // 206 announcing 10^12 bytes, bytes without end
    Gzip,               // 206, Content-Encoding gzip: the piece and 64 MiB of zeros
};

struct ReplyFaultRow {
    ReplyFault fault;
    const char* name;
    // Whether an attempt ends without a pause within a few seconds (the slow
    // modes only end at the stall limits, after about a minute).
    bool endsOnItsOwn;
};

// Every fault but None, in the order above.
const std::vector<ReplyFaultRow>& ReplyFaultRows();
const char* ReplyFaultName(ReplyFault fault);
