// The HTTPS client on WinHTTP.
//
// Trust: WinHTTP checks the certificate chain against the system's trusted
// roots and the host name, and nothing here relaxes that. Proxy: HTTPS_PROXY
// / NO_PROXY when set, as on other systems; otherwise the system's own proxy
// settings (automatic configuration where the system offers it).
//
// Time limits: WinHTTP's limits apply per operation (30 s for a connection,
// TLS handshake included, on every hop). The whole request, redirects and
// reply included, is bounded by running it asynchronously and abandoning it
// (closing its handle) when 60 s have passed.
#include "platform/https_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/https_client_common.hpp"
#include "platform/windows_text.hpp"

namespace tamrix::platform {

using namespace https_detail;

namespace {

// NO_PROXY in WinHTTP's bypass-list form, plus the loopback hosts, which
// never go through a proxy. Network ranges (a/n) have no WinHTTP form and are
// left out.
std::wstring bypassList(const std::string& noProxy) {
    std::string list;
    std::size_t start = 0;
    while (start <= noProxy.size()) {
        auto end = noProxy.find(',', start);
        if (end == std::string::npos) end = noProxy.size();
        std::string entry = noProxy.substr(start, end - start);
        start = end + 1;
        while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        if (entry.empty() || entry.find('/') != std::string::npos) continue;
        // An entry covers the host and every name below it, as with curl.
        if (entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        list += entry + ';';
        if (entry.front() != '*') list += "*." + entry + ';';
    }
    list += "localhost;127.*;[::1]";
    return widen(list);
}

// One WinHTTP session for the process: it keeps the idle connections, so a
// later upload can reuse one. Proxy settings are read when it is opened.
class Session {
public:
    Session() {
        const std::string proxy = environmentValue("HTTPS_PROXY", "https_proxy");
        const std::string noProxy = environmentValue("NO_PROXY", "no_proxy");
        const wchar_t* agent = L"tamrix-ibms";
        if (noProxy == "*") {
            handle_ = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        } else if (!proxy.empty()) {
            std::string server = proxy;
            while (!server.empty() && server.back() == '/') server.pop_back();
            const std::wstring name = widen(server);
            const std::wstring bypass = bypassList(noProxy);
            handle_ = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), bypass.c_str(),
                                    WINHTTP_FLAG_ASYNC);
        } else {
            handle_ = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
            // Systems before Windows 8.1 know only the static system setting.
            if (!handle_)
                handle_ = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        }
        if (!handle_) error_ = ::GetLastError();
    }
    // Lives until the process ends: closing it could race uploads still
    // running on other threads at exit.
    HINTERNET handle() const { return handle_; }
    DWORD error() const { return error_; }

private:
    HINTERNET handle_ = nullptr;
    DWORD error_ = 0;
};

const Session& session() {
    static const Session* s = new Session();
    return *s;
}

// Closes a WinHTTP handle on every way out.
struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    ~Handle() {
        if (h) ::WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

struct Event {
    HANDLE h;
    explicit Event(bool manualReset) : h(::CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
    ~Event() {
        if (h) ::CloseHandle(h);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

// State shared with WinHTTP's callback thread for one request. It owns the
// buffers WinHTTP reads from and writes into, so it must outlive the request
// handle: it is released only after WinHTTP reports the handle closed.
struct Exchange {
    Event done{false};    // the pending operation finished
    Event closed{true};   // WinHTTP will not call back for this request again
    std::atomic<DWORD> error{0};
    std::atomic<DWORD> bytesRead{0};
    std::atomic<DWORD> secureFlags{0};
    std::atomic<int> redirects{0};
    std::string body;
    std::vector<char> readBuffer = std::vector<char>(16 * 1024);
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (!x) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info && infoLength >= sizeof(DWORD)) x->secureFlags = *static_cast<const DWORD*>(info);
            break;
        case WINHTTP_CALLBACK_STATUS_REDIRECT:
            ++x->redirects;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            x->bytesRead = infoLength;
            ::SetEvent(x->done.h);
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            ::SetEvent(x->done.h);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            x->error = info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            ::SetEvent(x->done.h);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            ::SetEvent(x->closed.h);
            break;
        default:
            break;
    }
}

HttpsFailure classify(DWORD error, DWORD secureFlags) {
    switch (error) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return HttpsFailure::resolve;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return HttpsFailure::connect;
        case ERROR_WINHTTP_CONNECTION_ERROR:
            // Also what a handshake broken off by the server looks like.
            return secureFlags ? HttpsFailure::tls : HttpsFailure::connect;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return HttpsFailure::tls;
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return HttpsFailure::redirect;
        case ERROR_WINHTTP_TIMEOUT:
            return HttpsFailure::timeout;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_HEADER_NOT_FOUND:
            return HttpsFailure::protocol;
        default:
            return HttpsFailure::other;
    }
}

// What was wrong with the certificate, in the words other systems use; the
// system's own text says only that there was a security error.
std::string certificateProblem(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate signed by unknown authority";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate is not valid for this host name";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate has expired or is not yet valid";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate has been revoked";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return "certificate revocation could not be checked";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) return "TLS handshake failed";
    if (flags) return "certificate verification failed";
    return {};
}

bool isRedirectStatus(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<HttpsReply> httpsPost(std::string_view url, std::string_view contentType, std::string_view body,
                             const HttpsOptions& options, const PostOptions& post) {
    using Clock = std::chrono::steady_clock;
    const auto overall = post.timeout.count() > 0 ? post.timeout
                                                     : std::chrono::milliseconds(kHttpsOverallTimeout);
    const auto deadline = Clock::now() + overall;
    auto fail = [&](HttpsFailure kind, std::string_view cause) { return postFailure(url, kind, cause); };
    // The system's (localised) text, the certificate problem if any, and the
    // code, which reads the same in every language.
    auto failWith = [&](DWORD error, DWORD secureFlags = 0) {
        const HttpsFailure kind = classify(error, secureFlags);
        std::string cause = windowsErrorText(error);
        if (cause.empty()) cause = httpsCategory().message(static_cast<int>(kind));
        if (const std::string problem = certificateProblem(secureFlags); !problem.empty()) cause += ": " + problem;
        return fail(kind, cause + " (error " + std::to_string(error) + ")");
    };

    if (!options.caFile.empty())
        // WinHTTP trusts only the system's store; pretending to honour a
        // private bundle would mean turning verification off.
        return fail(HttpsFailure::tls, "a private root certificate file is not supported on Windows; "
                                       "install the root certificate in the system's store");
    if (body.size() > MAXDWORD) return fail(HttpsFailure::other, "request body too large");
    const Session& s = session();
    if (!s.handle()) return failWith(s.error());

    std::wstring wideUrl = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts))
        return failWith(::GetLastError());
    const bool plain = parts.nScheme == INTERNET_SCHEME_HTTP && post.allowPlainHttp;
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && !plain) {
        const std::string scheme = narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength));
        return fail(HttpsFailure::protocol, "unsupported protocol scheme \"" + scheme + "\"");
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    Handle connection(::WinHttpConnect(s.handle(), host.c_str(), parts.nPort, 0));
    if (!connection.h) return failWith(::GetLastError());
    HINTERNET request = ::WinHttpOpenRequest(connection.h, L"POST", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, plain ? 0 : WINHTTP_FLAG_SECURE);
    if (!request) return failWith(::GetLastError());

    // From here the request handle belongs to this block: closing it makes
    // WinHTTP drop any operation in progress, and the exchange must live
    // until WinHTTP says it will not call back any more.
    auto exchange = std::make_unique<Exchange>();
    Exchange& x = *exchange;
    x.body.assign(body);
    // The context goes on the handle before the callback, so that every
    // callback, the closing one included, finds the exchange.
    auto context = reinterpret_cast<DWORD_PTR>(&x);
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
        ::WinHttpSetStatusCallback(request, onStatus,
                                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                       WINHTTP_CALLBACK_FLAG_REDIRECT | WINHTTP_CALLBACK_FLAG_HANDLES,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        Error error = failWith(::GetLastError());
        ::WinHttpCloseHandle(request);  // no callback was registered: nothing to wait for
        return error;
    }
    auto closeRequest = [&] {
        ::WinHttpCloseHandle(request);
        if (::WaitForSingleObject(x.closed.h, 10'000) != WAIT_OBJECT_0)
            (void)exchange.release();  // a late callback may still use it: leave it be
    };
    auto waitDone = [&]() -> bool {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ::WaitForSingleObject(x.done.h, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_OBJECT_0;
    };
    auto outcome = [&]() -> Result<HttpsReply> {
        const int connectMs = static_cast<int>(std::chrono::milliseconds(kHttpsConnectTimeout).count());
        const int overallMs = static_cast<int>(overall.count());
        DWORD maxRedirects = kMaxRedirects;
        DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        std::wstring headers = L"Content-Type: " + widen(contentType);
        for (const auto& [name, value] : post.headers) headers += L"\r\n" + widen(name) + L": " + widen(value);
        if (!::WinHttpSetTimeouts(request, connectMs, connectMs, overallMs, overallMs) ||
            !::WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects,
                                sizeof(maxRedirects)) ||
            !::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &redirectPolicy, sizeof(redirectPolicy)))
            return failWith(::GetLastError());

        const auto size = static_cast<DWORD>(x.body.size());
        if (!::WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L),
                                  x.body.empty() ? WINHTTP_NO_REQUEST_DATA : x.body.data(), size, size,
                                  context))
            return failWith(::GetLastError());
        auto timedOut = [&] {
            return fail(HttpsFailure::timeout, "no complete reply within " +
                                                   std::to_string(overall.count()) + " ms");
        };
        if (!waitDone()) return timedOut();
        if (x.error) return failWith(x.error, x.secureFlags);

        if (!::WinHttpReceiveResponse(request, nullptr)) return failWith(::GetLastError(), x.secureFlags);
        if (!waitDone()) return timedOut();
        if (x.error) return failWith(x.error, x.secureFlags);

        DWORD status = 0;
        DWORD length = sizeof(status);
        if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX))
            return failWith(::GetLastError());
        // A redirect that comes back as the reply was not followed: either the
        // limit was reached or it pointed away from HTTPS.
        DWORD locationLength = 0;
        ::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                              &locationLength, WINHTTP_NO_HEADER_INDEX);
        if (isRedirectStatus(status) && locationLength > 0)
            return fail(HttpsFailure::redirect, x.redirects >= kMaxRedirects
                                                    ? "stopped after " + std::to_string(kMaxRedirects) + " redirects"
                                                    : "redirect to a non-HTTPS address refused");

        // The reply body is read to its end, so that the connection can be
        // kept for the next upload, and dropped but for its first bytes.
        std::string bodyStart;
        for (;;) {
            if (!::WinHttpReadData(request, x.readBuffer.data(), static_cast<DWORD>(x.readBuffer.size()), nullptr))
                return failWith(::GetLastError());
            if (!waitDone()) return timedOut();
            if (x.error) return failWith(x.error, x.secureFlags);
            if (x.bytesRead == 0) break;
            if (bodyStart.size() < post.keepReplyBytes)
                bodyStart.append(x.readBuffer.data(),
                                 std::min<std::size_t>(x.bytesRead, post.keepReplyBytes - bodyStart.size()));
        }
        return HttpsReply{static_cast<int>(status), std::move(bodyStart)};
    }();
    closeRequest();
    return outcome;
}

}  // namespace tamrix::platform
