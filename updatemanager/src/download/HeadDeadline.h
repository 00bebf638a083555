#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include <chrono>
#include <istream>
#include <stdexcept>

namespace Velmora::UpdateManager {

// The answer's head had not come by the moment it was due.
class HeadTooSlow : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives the head of the answer to the request just sent on `session`, as
// HTTPClientSession::receiveResponse does, but no later than `due`. Each byte that comes restarts
// the socket's own time-out, so a peer (a server, a proxy) sending one byte now and then would
// otherwise hold the read for ever. At `due` a watching thread shuts the connection down, which
// ends the read; the watch is over when this returns. Throws HeadTooSlow when the watch shut the
// connection down (the session must then be reset), and what receiveResponse throws otherwise.
// The session's socket must be connected: call it after the request went out.
std::istream& ReceiveHeadBy(::Poco::Net::HTTPClientSession& session,
                            ::Poco::Net::HTTPResponse& response,
                            std::chrono::steady_clock::time_point due);

}  // namespace Velmora::UpdateManager
