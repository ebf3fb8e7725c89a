#pragma once
// The three device queries as coroutines, for device query jobs: the same
// results and error texts as TamrixLanRpcGetDeviceInfo / GetStatus /
// GetConfig, which run this code on a private loop.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "rpc/queries.hpp"

namespace tamrix {

boost::asio::awaitable<Result<TamrixGetDeviceInfo>> TamrixLanRpcGetDeviceInfoAsync(std::string ipOrHost);
boost::asio::awaitable<Result<json::SharedObject>> TamrixLanRpcGetStatusAsync(std::string ipOrHost);
boost::asio::awaitable<Result<json::SharedObject>> TamrixLanRpcGetConfigAsync(std::string ipOrHost);

}  // namespace tamrix
