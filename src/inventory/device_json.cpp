#include <string>

#include "inventory/device.hpp"

namespace tamrix {

namespace {

// Every key is written, whatever its value, in field order; writeObject
// writes the value of the free-form object with the given key.
template <class WriteObject>
void writeFields(json::Writer& w, const Device& d, WriteObject writeObject) {
    w.beginObject();
    w.key("id").string(d.Id);
    w.key("model").string(d.Model);
    w.key("app").string(d.App);
    w.key("gen").integer(d.Gen);
    w.key("scan_ip").string(d.ScanIp);
    writeObject(w.key("tamrix_status"), d.TamrixStatus);
    writeObject(w.key("tamrix_setting"), d.TamrixSetting);
    w.key("updated_at").timestamp(d.UpdatedAt);
    w.key("created_at").timestamp(d.CreatedAt);
    w.key("provision").string(d.Provision);
    w.key("auth_enabled").boolean(d.AuthEnabled);
    w.endObject();
}

}  // namespace

void writeDevice(json::Writer& w, const Device& d) {
    writeFields(w, d, [](json::Writer& to, const json::SharedObject& o) { to.object(o); });
}

void writeDevice(json::Writer& w, const Device& d, std::string_view statusJson, std::string_view settingJson) {
    writeFields(w, d, [&](json::Writer& to, const json::SharedObject& o) {
        to.encoded(&o == &d.TamrixStatus ? statusJson : settingJson);
    });
}

MaybeError decodeDevice(json::Value v, Device& out, json::DecodeErrors& errs) {
    if (v.is_null()) return std::nullopt;  // null leaves the record as it is
    if (!v.is_object()) {
        errs.add(Error(std::string("json: cannot unmarshal ") + v.type_name() + " into a device record"));
        return std::nullopt;
    }
    json::readField(v, "id", out.Id, errs);
    json::readField(v, "model", out.Model, errs);
    json::readField(v, "app", out.App, errs);
    json::readField(v, "gen", out.Gen, errs);
    json::readField(v, "scan_ip", out.ScanIp, errs);
    // The record's own copy of the value: its objects move, not copied again.
    json::takeField(v, "tamrix_status", out.TamrixStatus, errs);
    json::takeField(v, "tamrix_setting", out.TamrixSetting, errs);
    if (auto err = json::readTimestamp(v, "updated_at", out.UpdatedAt, errs)) return err;
    if (auto err = json::readTimestamp(v, "created_at", out.CreatedAt, errs)) return err;
    json::readField(v, "provision", out.Provision, errs);
    json::readField(v, "auth_enabled", out.AuthEnabled, errs);
    return std::nullopt;
}

}  // namespace tamrix
