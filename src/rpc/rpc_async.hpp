#pragma once
// A JSON-RPC call to a device as a coroutine: the same attempts, deadlines,
// pauses and error texts as TamrixRpc, without holding a thread while it
// waits. Runs on the caller's executor (a device query client's loop).
#include <string>

#include <boost/asio/awaitable.hpp>

#include "rpc/rpc.hpp"

namespace tamrix {

// Up to kRpcAttempts attempts, each followed on failure by a kRpcRetryPause
// timer; each attempt's kRpcAttemptDeadline counts from the moment its
// connect starts. params and the target's storage must outlive the call.
boost::asio::awaitable<MaybeError> TamrixRpcAsync(std::string ipOrHost, std::string method,
                                                  const json::Value* params, ResultTarget target);

}  // namespace tamrix
