#include "updatemanager/src/download/ResponseBody.h"

#include <Poco/Net/SSLException.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <string>

namespace Velmora::UpdateManager {

ResponseBody::ResponseBody(::Poco::Net::HTTPClientSession& session, std::istream& stream,
                           const ::Poco::Net::HTTPResponse& response, bool fromSocket)
    : session(session),
      stream(stream),
      direct(fromSocket && !response.getChunkedTransferEncoding()) {
    if (response.hasContentLength())
        left = std::max<std::int64_t>(response.getContentLength64(), -1);
}

std::size_t ResponseBody::Read(char* out, std::size_t size) {
    if (state != State::Open || size == 0) return 0;
    return direct ? ReadSocket(out, size) : ReadStream(out, size);
}

std::size_t ResponseBody::ReadStream(char* out, std::size_t size) {
    // peek waits for the next bytes; readsome then takes those the stream holds.
    if (stream.peek() == std::char_traits<char>::eof()) {
        state = stream.bad() ? State::Broken : State::Ended;
        return 0;
    }
    return static_cast<std::size_t>(stream.readsome(out, static_cast<std::streamsize>(size)));
}

std::size_t ResponseBody::ReadSocket(char* out, std::size_t size) {
    if (left == 0) {
        state = State::Ended;
        return 0;
    }
    if (left > 0) size = static_cast<std::size_t>(std::min<std::int64_t>(size, left));
    std::size_t count = 0;
    if (!earlyTakenOver) {
        session.drainBuffer(early);
        earlyTakenOver = true;
    }
    if (earlyTaken < early.size()) {
        count = std::min(size, early.size() - earlyTaken);
        std::memcpy(out, early.begin() + earlyTaken, count);
        earlyTaken += count;
    } else {
        try {
            const int received = session.socket().receiveBytes(
                out, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
            if (received <= 0) {
                state = State::Ended;
                return 0;
            }
            count = static_cast<std::size_t>(received);
        } catch (const ::Poco::Net::SSLConnectionUnexpectedlyClosedException&) {
            // A server that drops the connection without closing TLS: the end of the body, as the
            // network library's own body stream takes it.
            state = State::Ended;
            return 0;
        } catch (const std::exception&) {
            state = State::Broken;
            return 0;
        }
    }
    if (left > 0) left -= static_cast<std::int64_t>(count);
    return count;
}

}  // namespace Velmora::UpdateManager
