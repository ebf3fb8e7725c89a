// The three questions asked of a device: who it is, its status and its
// configuration.
#include "rpc/queries.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "rpc/queries_async.hpp"
#include "rpc/rpc.hpp"
#include "rpc/rpc_async.hpp"
#include "rpc/run_on_this_thread.hpp"

namespace tamrix {
namespace {

namespace asio = boost::asio;

// Every field is decoded, even those the system does not use, so a
// wrongly typed one makes the reply undecodable.
MaybeError decodeDeviceInfo(const json::Value& result, TamrixGetDeviceInfo& info) {
    json::DecodeErrors errs;
    json::readField(result, "app", info.App, errs);
    json::readField(result, "auth_domain", info.AuthDomain, errs);
    json::readField(result, "auth_en", info.AuthEn, errs);
    json::readField(result, "enhanced_security", info.EnhancedSecurity, errs);
    json::readField(result, "fw_id", info.FwId, errs);
    json::readField(result, "gen", info.Gen, errs);
    json::readField(result, "id", info.Id, errs);
    json::readField(result, "mac", info.Mac, errs);
    json::readField(result, "matter", info.Matter, errs);
    json::readField(result, "model", info.Model, errs);
    json::readField(result, "name", info.Name, errs);
    json::readField(result, "slot", info.Slot, errs);
    json::readField(result, "ver", info.Ver, errs);
    json::readField(result, "provision", info.Provision, errs);
    return errs.first();
}

// A free-form object query: an empty object when the reply had no usable
// result, null (with the error) on failure.
asio::awaitable<Result<json::SharedObject>> queryObject(std::string ipOrHost, const char* method,
                                                        const char* errorFormat) {
    json::Value object = json::Value::object();
    if (auto err = co_await TamrixRpcAsync(std::move(ipOrHost), method, nullptr, ResultTarget(&object)))
        co_return Error::wrap(errorFormat, std::move(*err));
    co_return json::share(std::move(object));
}

// The blocking form of a query: its coroutine run on the calling thread.
template <class T, class Query>
Result<T> runQuery(Query query, std::string_view ipOrHost) {
    std::optional<Result<T>> out;
    rpc_detail::runOnThisThread([&]() -> asio::awaitable<void> { out.emplace(co_await query(std::string(ipOrHost))); });
    return std::move(*out);
}

}  // namespace

const std::map<std::string, std::string, std::less<>> toggleMethods = {
    {"switch", "Switch.Toggle"},
    {"light", "Light.Toggle"},
    {"rgbw", "RGBW.Toggle"},
};

std::string TamrixGetDeviceInfo::IDhex() const { return ExtractHexID(Id); }

asio::awaitable<Result<TamrixGetDeviceInfo>> TamrixLanRpcGetDeviceInfoAsync(std::string ipOrHost) {
    TamrixGetDeviceInfo info;
    const RecordDecoder decoder = [&info](const json::Value& result) { return decodeDeviceInfo(result, info); };
    if (auto err = co_await TamrixRpcAsync(std::move(ipOrHost), "Tamrix.GetDeviceInfo", nullptr, ResultTarget(decoder)))
        co_return Error::wrap("error calling Tamrix.GetDeviceInfo: %w", std::move(*err));
    co_return info;
}

asio::awaitable<Result<json::SharedObject>> TamrixLanRpcGetStatusAsync(std::string ipOrHost) {
    return queryObject(std::move(ipOrHost), "Tamrix.GetStatus", "error calling Tamrix.GetStatus: %w");
}

asio::awaitable<Result<json::SharedObject>> TamrixLanRpcGetConfigAsync(std::string ipOrHost) {
    return queryObject(std::move(ipOrHost), "Tamrix.GetConfig", "error calling Tamrix.GetConfig: %w");
}

Result<TamrixGetDeviceInfo> TamrixLanRpcGetDeviceInfo(std::string_view ipOrHost) {
    return runQuery<TamrixGetDeviceInfo>(TamrixLanRpcGetDeviceInfoAsync, ipOrHost);
}

Result<json::SharedObject> TamrixLanRpcGetStatus(std::string_view ipOrHost) {
    return runQuery<json::SharedObject>(TamrixLanRpcGetStatusAsync, ipOrHost);
}

Result<json::SharedObject> TamrixLanRpcGetConfig(std::string_view ipOrHost) {
    return runQuery<json::SharedObject>(TamrixLanRpcGetConfigAsync, ipOrHost);
}

}  // namespace tamrix
