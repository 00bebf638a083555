#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include "foundation/SSLContextInitializer.h"

namespace {

// The engine's network set-up must also start the system's socket layer: a statically linked
// network library on Windows does not start it by itself, and every download would fail.
TEST(NetworkStartTest, SocketsWorkOnceTheNetworkSetUpExists) {
    Velmora::Poco::SSLContextInitializer setUp;
    EXPECT_NO_THROW(Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)));
}

}  // namespace
