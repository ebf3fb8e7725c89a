#pragma once
// A throw-away certificate authority made at test time, issuing server
// certificates for the names the tests connect to.
#include <filesystem>
#include <memory>
#include <string>

namespace tamrix::testing {

// A server's certificate and private key, PEM.
struct ServerIdentity {
    std::string certPem;
    std::string keyPem;
};

inline constexpr const char* kLoopbackNames = "IP:127.0.0.1,IP:::ffff:127.0.0.1,DNS:localhost";

class TestCa {
public:
    // A new CA with P-256 keys and SHA-256 signatures.
    explicit TestCa(const std::string& commonName);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& certPem() const;
    // A server certificate for the given subject alternative names.
    ServerIdentity issue(const std::string& names = kLoopbackNames) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A file removed when the object goes away (the CA bundle handed to the client).
class TempFile {
public:
    explicit TempFile(const std::string& content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// One CA and one loopback server identity per test program: making keys is
// the slow part, and every case may trust the same authority.
const TestCa& trustedCa();
const ServerIdentity& loopbackIdentity();

}  // namespace tamrix::testing
