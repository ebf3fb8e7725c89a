/*
 * Builds a certificate authority in memory with OpenSSL and uses it to sign server certificates,
 * handing both out as PEM text. A certificate is made in a fixed order: newCert fills in the basic
 * fields, the caller sets the issuer and extensions, and the signature comes last because it
 * covers them all. Failures of the checked steps are thrown as exceptions. Temporary files pass
 * the CA to clients that want a path, and two function-local statics share one CA and one loopback
 * identity across a test program.
 */
#include "test_pki.hpp"

#include <atomic>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tamrix::testing {
namespace {

// One deleter for three OpenSSL types; overload resolution picks the matching free function.
struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* c) const { X509_free(c); }
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key newKey() {
    Key k(EVP_EC_gen("P-256"));
    check(k != nullptr, "key generation");
    return k;
}

// The issuer matters for the authority key identifier, which is read from the issuer's
// certificate; "hash" uses the public key of cert, so that must be set already.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // Adds a copy at the end of the list (-1), so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const std::string& commonName, long serial) {
    Cert c(X509_new());
    check(c != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    // Starts an hour in the past, so a small clock difference does not make the certificate not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_pubkey(c.get(), key);
    return c;
}

template <class Write>
std::string toPem(Write write) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    check(write(bio.get()) == 1, "PEM encoding");
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied out before bio is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

struct TestCa::Impl {
    Key key;
    Cert cert;
    std::string pem;
    // Starts at 2 because the CA's own certificate takes serial 1. Atomic and mutable, so the
    // const issue() can draw distinct numbers from several threads.
    mutable std::atomic<long> serial{2};
};

TestCa::TestCa(const std::string& commonName) : impl_(std::make_unique<Impl>()) {
    impl_->key = newKey();
    impl_->cert = newCert(impl_->key.get(), commonName, 1);
    X509* ca = impl_->cert.get();
    // Issuer equal to subject makes this a self-signed root.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, not 1, hence the test for more than zero.
    check(X509_sign(ca, impl_->key.get(), EVP_sha256()) > 0, "CA signature");
    impl_->pem = toPem([&](BIO* b) { return PEM_write_bio_X509(b, ca); });
}

TestCa::~TestCa() = default;

const std::string& TestCa::certPem() const { return impl_->pem; }

ServerIdentity TestCa::issue(const std::string& names) const {
    X509* ca = impl_->cert.get();
    Key key = newKey();
    Cert server = newCert(key.get(), "report receiver", impl_->serial++);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca));
    addExtension(server.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca, NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), ca, NID_ext_key_usage, "serverAuth");
    // Clients match the host against these names; the common name given above is only a label.
    addExtension(server.get(), ca, NID_subject_alt_name, names.c_str());
    // Copies the CA's subject key identifier and fails if it has none, so the constructor must
    // have added one.
    addExtension(server.get(), ca, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server.get(), impl_->key.get(), EVP_sha256()) > 0, "server signature");

    ServerIdentity id;
    id.certPem = toPem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
    id.keyPem = toPem([&](BIO* b) {
        // No cipher is given, so the key is written unencrypted and loads without a password.
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return id;
}

TempFile::TempFile(const std::string& content) {
    // The process id keeps parallel test programs apart, the counter the files within one.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tamrix-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pem");
    std::ofstream out(path_, std::ios::binary);
    out << content;
    check(out.good(), "writing a temporary file");
}

TempFile::~TempFile() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove(path_, ec);
}

const TestCa& trustedCa() {
    // Built at the first call; the language makes this initialisation happen once even if threads
    // race to it.
    static const TestCa ca("Tamrix Test CA");
    return ca;
}

const ServerIdentity& loopbackIdentity() {
    static const ServerIdentity id = trustedCa().issue();
    return id;
}

}  // namespace tamrix::testing
