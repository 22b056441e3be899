#include "message_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool MessageTraceEnabled() {
    const char* value = std::getenv("KORVATH_TRACE_MESSAGES");
    return value && std::strcmp(value, "1") == 0;
}

void TraceRejectedActivation(uid_t peerUid) {
    std::fprintf(stderr, "activation ignored: uid %ld\n",
                 peerUid == static_cast<uid_t>(-1) ? -1L : static_cast<long>(peerUid));
}
