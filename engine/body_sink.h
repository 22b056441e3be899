#pragma once

#include <cstddef>

// Where a transfer puts the body it receives, in order.
class CBodySink {
public:
    enum class State {
        Open, // takes more
        Held, // takes no more for now: the transfer pauses until resumed
        Full, // has all it can use: the transfer ends as complete
        Failed,
    };

    virtual ~CBodySink() = default;
    // Takes up to size bytes and returns how many it took; when fewer, State
    // says why.
    virtual size_t Take(const char* data, size_t size) = 0;
    virtual State Status() const = 0;
};
