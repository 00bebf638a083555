#pragma once

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <cstdint>
#include <istream>

namespace Velmora::UpdateManager {

// The body of one answer, read as it arrives. A body framed by its length, or by the end of the
// connection, is read straight from the socket into the caller's buffer: the network library's
// body stream refills only 4 KiB at a time, which costs a system call and two copies per 4 KiB of
// a large file. A chunked body goes through that stream.
// Used by the thread that sent the request, while no other request is sent on the session.
class ResponseBody {
public:
    enum class State { Open, Ended, Broken };

    // stream is the body stream the session gave for response. fromSocket asks for the socket
    // to be read itself, which a chunked body ignores.
    ResponseBody(::Poco::Net::HTTPClientSession& session, std::istream& stream,
                 const ::Poco::Net::HTTPResponse& response, bool fromSocket);

    // Waits for the next bytes up to the session's receive time-out and copies at most size of
    // them into out. Returns 0 once the body has ended (Ended) or the connection failed or timed
    // out (Broken). Never reads past the body's announced length.
    std::size_t Read(char* out, std::size_t size);
    State GetState() const { return state; }

private:
    std::size_t ReadStream(char* out, std::size_t size);
    std::size_t ReadSocket(char* out, std::size_t size);

    ::Poco::Net::HTTPClientSession& session;
    std::istream& stream;
    const bool direct;
    // Body bytes still due; -1 when the body runs to the end of the connection.
    std::int64_t left = -1;
    // What the session read past the head before the body was asked for.
    ::Poco::Buffer<char> early{0};
    std::size_t earlyTaken = 0;
    bool earlyTakenOver = false;
    State state = State::Open;
};

}  // namespace Velmora::UpdateManager
