#include "message_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool MessageTraceEnabled() {
    const char* value = std::getenv("KORVATH_TRACE_MESSAGES");
    return value && std::strcmp(value, "1") == 0;
}

void TraceRejectedActivation(int64_t peerUid) {
    std::fprintf(stderr, "activation ignored: uid %lld\n", static_cast<long long>(peerUid));
}
