#pragma once

// GCC has no structured exception handling (__try), which the RPC runtime's
// exception macros stand for: the generated stubs see them as plain blocks.
// A stub's "except" part never runs and its "finally" part runs after the
// block; an exception the server stub raises is caught by the runtime that
// called it. No code of this program relies on catching one: the client
// makes its call with the runtime's calls that answer a status.
#include <rpc.h>

#undef RpcTryExcept
#undef RpcExcept
#undef RpcEndExcept
#undef RpcTryFinally
#undef RpcFinally
#undef RpcEndFinally
#undef RpcExceptionCode
#undef RpcAbnormalTermination

// clang-format off
#define RpcTryExcept if (1) {
#define RpcExcept(filter) } else {
#define RpcEndExcept }
#define RpcTryFinally {
#define RpcFinally }
#define RpcEndFinally
#define RpcExceptionCode() 0
#define RpcAbnormalTermination() 0
// clang-format on
