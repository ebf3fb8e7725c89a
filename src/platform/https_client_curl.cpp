// The HTTPS client on libcurl.
//
// Time limits: libcurl's connect limit runs from the start of a hop until the
// TLS handshake is done, so one limit of 30 s stands for both "connection
// set-up within 30 s" and "handshake within 10 s"; an unreachable host fails
// after the same 30 s, a stalled handshake may use what is left of them. The
// whole request, redirects and reply included, is limited to 60 s.
#include "platform/https_client.hpp"
#include "platform/https_client_common.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace tamrix::platform {

using namespace https_detail;

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Idle easy handles, each with its own cache of open connections, so that a
// later upload can reuse a connection while concurrent uploads never share a
// handle.
class HandlePool {
public:
    ~HandlePool() {
        for (CURL* h : idle_) curl_easy_cleanup(h);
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
        return curl_easy_init();
    }
    void give(CURL* h) {
        {
            std::lock_guard lock(mu_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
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
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (auto* l = curl_slist_append(list, line.c_str())) list = l;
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

std::size_t dropBody(char*, std::size_t size, std::size_t n, void*) { return size * n; }

}  // namespace

Result<HttpsReply> httpsPost(std::string_view url, std::string_view contentType, std::string_view body,
                             const HttpsOptions& options) {
    initCurlOnce();
    auto fail = [&](HttpsFailure kind, std::string_view cause) { return postFailure(url, kind, cause); };

    HandleLease lease;
    CURL* h = lease.h;
    if (!h) return fail(HttpsFailure::other, "cannot create a transfer handle");
    curl_easy_reset(h);  // keeps the handle's open connections

    const std::string urlText(url);
    const std::string proxy = environmentValue("HTTPS_PROXY", "https_proxy");
    const std::string noProxy = noProxyList();
    HeaderList headers;
    headers.add("Content-Type: " + std::string(contentType));
    headers.add("Expect:");  // send the body at once, no 100-continue round trip
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kHttpsConnectTimeout).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kHttpsOverallTimeout).count()));
    // An empty proxy text makes libcurl ignore its own environment lookup,
    // which would also honour variables this client does not use.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropBody);

    const CURLcode rc = curl_easy_perform(h);
    // The handle goes back to the pool; it must not point at this frame.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        long redirects = 0;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
        return fail(classify(rc, redirects), errorText[0] ? errorText : curl_easy_strerror(rc));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpsReply{static_cast<int>(status)};
}

}  // namespace tamrix::platform
