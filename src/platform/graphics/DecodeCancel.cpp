/*
 * Keeps one flag pointer per thread; nested scopes each put the previous pointer back, and no
 * pointer means not cancelled.
 */
#include "DecodeCancel.h"

namespace {
thread_local const std::atomic<bool>* tCancelFlag = nullptr;
}

TDecodeCancelScope::TDecodeCancelScope(const std::atomic<bool>* flag) : FPrevious(tCancelFlag)
{
    tCancelFlag = flag;
}

TDecodeCancelScope::~TDecodeCancelScope()
{
    tCancelFlag = FPrevious;
}

bool DecodeCancelled()
{
    return tCancelFlag && tCancelFlag->load(std::memory_order_relaxed);
}
