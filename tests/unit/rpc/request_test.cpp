// The request envelope as written on the wire.
#include <gtest/gtest.h>

#include "rpc/rpc.hpp"

namespace tamrix {
namespace {

// Compares the encoder's output with literal JSON text, so member order, spacing and omitted
// members all count, not just equivalent content.
TEST(RpcRequest, EncodingTable) {
    struct Case {
        const char* name;
        TamrixRpcRequest request;
        const char* want;
    };
    TamrixRpcRequest withParams{"2.0", 7, "kern", "Switch.Set", json::Value::parse(R"({"on":true,"id":0})")};
    // The first id is 2^62, beyond 32 bits, and must come out as plain integer digits. Params
    // parsed as "on" then "id" are expected as "id" then "on".
    const Case cases[] = {
        {"typical", {"2.0", 4611686018427387904, "kern", "Tamrix.GetStatus", std::nullopt},
         R"({"jsonrpc":"2.0","id":4611686018427387904,"src":"kern","method":"Tamrix.GetStatus"})"},
        {"zero id and empty texts are left out", {"2.0", 0, "", "", std::nullopt}, R"({"jsonrpc":"2.0"})"},
        {"params are written when present, members sorted", withParams,
         R"({"jsonrpc":"2.0","id":7,"src":"kern","method":"Switch.Set","params":{"id":0,"on":true}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeRpcRequest(c.request), c.want) << c.name;
}

}  // namespace
}  // namespace tamrix
