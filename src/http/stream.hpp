#pragma once
// A long-lived answer (an event stream): the handler answers with a status,
// headers and a StreamSource instead of a body. Once the header is sent the
// connection hands the source a StreamWriter and writes what it is given
// until either end closes. A streaming connection counts as idle: a shutdown
// ends it at once instead of waiting for it to finish.
#include <cstddef>
#include <memory>
#include <string>

namespace tamrix::http {

class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // Queues text to send, in order; any thread. False once the connection
    // has ended (or the client reads too slowly and was dropped).
    virtual bool send(std::string text) = 0;
    // Ends the answer and the connection; any thread.
    virtual void close() = 0;
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    // The header is sent; called once, on the connection's strand.
    virtual void start(std::shared_ptr<StreamWriter> writer) = 0;
    // The connection has ended (the client went away, the server stops, or
    // close() was asked for); called once, on the connection's strand, also
    // when start() never came.
    virtual void ended() = 0;
};

}  // namespace tamrix::http
