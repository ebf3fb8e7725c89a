// The three questions asked of a device: who it is, its status and its
// configuration.
#include "rpc/queries.hpp"

#include <memory>

#include "rpc/rpc.hpp"

namespace tamrix {
namespace {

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
Result<json::SharedObject> queryObject(std::string_view ipOrHost, std::string_view method,
                                       std::string_view errorFormat) {
    json::Value object = json::Value::object();
    if (auto err = TamrixRpc(ipOrHost, method, nullptr, ResultTarget(&object)))
        return Error::wrap(errorFormat, std::move(*err));
    return json::share(std::move(object));
}

}  // namespace

const std::map<std::string, std::string, std::less<>> toggleMethods = {
    {"switch", "Switch.Toggle"},
    {"light", "Light.Toggle"},
    {"rgbw", "RGBW.Toggle"},
};

std::string TamrixGetDeviceInfo::IDhex() const { return ExtractHexID(Id); }

Result<TamrixGetDeviceInfo> TamrixLanRpcGetDeviceInfo(std::string_view ipOrHost) {
    TamrixGetDeviceInfo info;
    const RecordDecoder decoder = [&info](const json::Value& result) { return decodeDeviceInfo(result, info); };
    if (auto err = TamrixRpc(ipOrHost, "Tamrix.GetDeviceInfo", nullptr, ResultTarget(decoder)))
        return Error::wrap("error calling Tamrix.GetDeviceInfo: %w", std::move(*err));
    return info;
}

Result<json::SharedObject> TamrixLanRpcGetStatus(std::string_view ipOrHost) {
    return queryObject(ipOrHost, "Tamrix.GetStatus", "error calling Tamrix.GetStatus: %w");
}

Result<json::SharedObject> TamrixLanRpcGetConfig(std::string_view ipOrHost) {
    return queryObject(ipOrHost, "Tamrix.GetConfig", "error calling Tamrix.GetConfig: %w");
}

}  // namespace tamrix
