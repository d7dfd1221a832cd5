// A decode running on a worker thread may be abandoned by whoever asked for it (the user moved on to
// another picture). The worker installs the request's flag for its thread; decoders with long inner
// loops look at it and give up early. Decoders that never look simply run to the end.
#pragma once

#include <atomic>

class TDecodeCancelScope {
public:
    explicit TDecodeCancelScope(const std::atomic<bool>* flag);
    ~TDecodeCancelScope();
    TDecodeCancelScope(const TDecodeCancelScope&) = delete;
    TDecodeCancelScope& operator=(const TDecodeCancelScope&) = delete;

private:
    const std::atomic<bool>* FPrevious;
};

// True when the decode running on this thread was abandoned.
bool DecodeCancelled();
