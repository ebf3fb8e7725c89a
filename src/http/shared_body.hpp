#pragma once
// The body type of an answer: its own text, or a shared, immutable buffer
// that many answers send at once without copying it (a large answer cached
// until the data behind it changes).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace tamrix::http {

class StreamSource;  // http/stream.hpp

struct SharedStringBody {
    // Behaves as the answer's own std::string; when `shared` is set, that
    // buffer is sent instead and the own text is ignored.
    class value_type : public std::string {
    public:
        using std::string::string;
        using std::string::operator=;
        value_type() = default;
        value_type(std::string s) : std::string(std::move(s)) {}

        void share(std::shared_ptr<const std::string> buffer) {
            clear();
            shared_ = std::move(buffer);
        }
        const std::shared_ptr<const std::string>& shared() const noexcept { return shared_; }
        // A long-lived answer: the connection sends the header, then what the
        // source writes (the body text is ignored).
        void stream(std::shared_ptr<StreamSource> source) { stream_ = std::move(source); }
        const std::shared_ptr<StreamSource>& streamSource() const noexcept { return stream_; }
        // What is sent: the shared buffer when there is one, else the own text.
        std::string_view payload() const noexcept {
            if (shared_) return *shared_;
            return std::string_view(*this);
        }

    private:
        std::shared_ptr<const std::string> shared_;
        std::shared_ptr<StreamSource> stream_;
    };

    static std::uint64_t size(const value_type& body) noexcept { return body.payload().size(); }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(boost::beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            const std::string_view p = body_.payload();
            return {{const_buffers_type(p.data(), p.size()), false}};
        }

    private:
        const value_type& body_;
    };

    // Reading an answer (clients, tests) fills the own text.
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            ec = {};
            body_.share(nullptr);
            if (length && *length < body_.max_size()) body_.reserve(static_cast<std::size_t>(*length));
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            ec = {};
            std::size_t n = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
                 ++it) {
                const boost::asio::const_buffer b(*it);
                body_.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
            }
            return n;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

}  // namespace tamrix::http
