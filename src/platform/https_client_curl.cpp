// The HTTPS client on libcurl.
//
// Time limits: libcurl's connect limit runs from the start of a hop until the
// TLS handshake is done, so one limit of 30 s stands for both "connection
// set-up within 30 s" and "handshake within 10 s"; an unreachable host fails
// after the same 30 s, a stalled handshake may use what is left of them. The
// whole request, redirects and reply included, is limited to 60 s.
//
// libcurl is loaded on the first upload rather than at start: it brings some
// twenty libraries (TLS, Kerberos, LDAP, ...) whose pages would otherwise stay
// resident all the time the program idles.
#include "platform/https_client.hpp"
#include "platform/https_client_common.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <dlfcn.h>

namespace tamrix::platform {

using namespace https_detail;

namespace {

// The libcurl functions this client calls, looked up once.
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

CurlApi curlApi;  // filled by loadCurl() before any use

// Loads and initialises libcurl once; the reason when it cannot be loaded.
MaybeError loadCurl() {
    static std::once_flag once;
    static MaybeError failure;
    std::call_once(once, [] {
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            failure = Error(why ? why : "cannot load libcurl.so.4");
            return;
        }
        bool complete = true;
        auto find = [&](auto& fn, const char* name) {
            void* p = ::dlsym(lib, name);
            if (!p) complete = false;
            std::memcpy(&fn, &p, sizeof fn);
        };
        find(curlApi.global_init, "curl_global_init");
        find(curlApi.easy_init, "curl_easy_init");
        find(curlApi.easy_cleanup, "curl_easy_cleanup");
        find(curlApi.easy_reset, "curl_easy_reset");
        find(curlApi.easy_setopt, "curl_easy_setopt");
        find(curlApi.easy_getinfo, "curl_easy_getinfo");
        find(curlApi.easy_perform, "curl_easy_perform");
        find(curlApi.easy_strerror, "curl_easy_strerror");
        find(curlApi.slist_append, "curl_slist_append");
        find(curlApi.slist_free_all, "curl_slist_free_all");
        if (!complete) {
            failure = Error("libcurl.so.4 lacks a function this client needs");
            return;
        }
        curlApi.global_init(CURL_GLOBAL_DEFAULT);
    });
    return failure;
}

// Idle easy handles, each with its own cache of open connections, so that a
// later upload can reuse a connection while concurrent uploads never share a
// handle.
class HandlePool {
public:
    ~HandlePool() {
        for (CURL* h : idle_) curlApi.easy_cleanup(h);
    }
    CURL* take() {
        {
            std::lock_guard lock(mu_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();
                idle_.pop_back();
                return h;
            }
        }
        return curlApi.easy_init();
    }
    void give(CURL* h) {
        {
            std::lock_guard lock(mu_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(h);
                return;
            }
        }
        curlApi.easy_cleanup(h);
    }

private:
    static constexpr std::size_t kMaxIdle = 4;
    std::mutex mu_;
    std::vector<CURL*> idle_;
};

HandlePool& pool() {
    static HandlePool p;
    return p;
}

struct HandleLease {
    CURL* h = pool().take();
    ~HandleLease() {
        if (h) pool().give(h);
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curlApi.slist_free_all(list); }
    void add(const std::string& line) {
        if (auto* l = curlApi.slist_append(list, line.c_str())) list = l;
    }
};

// NO_PROXY plus the loopback hosts, which never go through a proxy.
std::string noProxyList() {
    std::string list = environmentValue("NO_PROXY", "no_proxy");
    if (list == "*") return list;
    if (!list.empty()) list += ',';
    list += "localhost,127.0.0.0/8,::1";
    return list;
}

HttpsFailure classify(CURLcode rc, long redirects) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpsFailure::resolve;
        case CURLE_COULDNT_CONNECT:
            return HttpsFailure::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return HttpsFailure::tls;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpsFailure::redirect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpsFailure::timeout;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // After a redirect this is a refused downgrade to a plain scheme.
            return redirects > 0 ? HttpsFailure::redirect : HttpsFailure::protocol;
        case CURLE_URL_MALFORMAT:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return HttpsFailure::protocol;
        default:
            return HttpsFailure::other;
    }
}

struct ReplyStart {
    std::string text;
    std::size_t keep = 0;
};

std::size_t keepBodyStart(char* data, std::size_t size, std::size_t n, void* user) {
    auto* start = static_cast<ReplyStart*>(user);
    const std::size_t bytes = size * n;
    if (start->text.size() < start->keep) start->text.append(data, std::min(bytes, start->keep - start->text.size()));
    return bytes;
}

}  // namespace

Result<HttpsReply> httpsPost(std::string_view url, std::string_view contentType, std::string_view body,
                             const HttpsOptions& options, const PostOptions& post) {
    auto fail = [&](HttpsFailure kind, std::string_view cause) { return postFailure(url, kind, cause); };
    if (auto err = loadCurl()) return fail(HttpsFailure::other, err->message());

    HandleLease lease;
    CURL* h = lease.h;
    if (!h) return fail(HttpsFailure::other, "cannot create a transfer handle");
    curlApi.easy_reset(h);  // keeps the handle's open connections

    const std::string urlText(url);
    const std::string proxy = environmentValue("HTTPS_PROXY", "https_proxy");
    const std::string noProxy = noProxyList();
    HeaderList headers;
    headers.add("Content-Type: " + std::string(contentType));
    headers.add("Expect:");  // send the body at once, no 100-continue round trip
    for (const auto& [name, value] : post.headers) headers.add(name + ": " + value);
    ReplyStart replyStart;
    replyStart.keep = post.keepReplyBytes;
    const char* protocols = post.allowPlainHttp ? "http,https" : "https";
    const auto overall = post.timeout.count() > 0 ? post.timeout
                                                     : std::chrono::milliseconds(kHttpsOverallTimeout);
    char errorText[CURL_ERROR_SIZE] = {};

    curlApi.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curlApi.easy_setopt(h, CURLOPT_URL, urlText.c_str());
    curlApi.easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curlApi.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curlApi.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curlApi.easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curlApi.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curlApi.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(overall, std::chrono::milliseconds(kHttpsConnectTimeout)).count()));
    curlApi.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(overall.count()));
    // An empty proxy text makes libcurl ignore its own environment lookup,
    // which would also honour variables this client does not use.
    curlApi.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curlApi.easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
    curlApi.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curlApi.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) {
        curlApi.easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
        curlApi.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curlApi.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curlApi.easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curlApi.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curlApi.easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBodyStart);
    curlApi.easy_setopt(h, CURLOPT_WRITEDATA, &replyStart);

    const CURLcode rc = curlApi.easy_perform(h);
    // The handle goes back to the pool; it must not point at this frame.
    curlApi.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curlApi.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curlApi.easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    if (rc != CURLE_OK) {
        long redirects = 0;
        curlApi.easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
        return fail(classify(rc, redirects), errorText[0] ? errorText : curlApi.easy_strerror(rc));
    }
    long status = 0;
    curlApi.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpsReply{static_cast<int>(status), std::move(replyStart.text)};
}

}  // namespace tamrix::platform
