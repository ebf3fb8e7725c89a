#pragma once
// Runs a coroutine to its end on a private event loop on the calling
// thread: how the blocking forms of the device calls share the code of the
// awaitable ones.
#include <exception>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tamrix::rpc_detail {

// makeAwaitable: a function object returning boost::asio::awaitable<void>;
// it is kept alive until the coroutine ends. An exception the coroutine
// throws comes out here.
template <class F>
void runOnThisThread(F&& makeAwaitable) {
    boost::asio::io_context ioc(1);
    std::exception_ptr failure;
    boost::asio::co_spawn(ioc, std::forward<F>(makeAwaitable), [&failure](std::exception_ptr e) { failure = e; });
    ioc.run();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tamrix::rpc_detail
