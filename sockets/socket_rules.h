#pragma once

#include <string>

#include "sockets/socket_map.h"

namespace sockets {

inline constexpr char kDefaultSocketRulesPath[] = "/etc/udev/rules.d/61-brenkor-test-sockets.rules";

// The udev rules that put each socket's devices into brenkor_test/socket<N>/: every tty and
// block device under the socket's card port gets BRENKOR_TEST_SOCKET="socket<N>/", which the
// packaged 61-brenkor-test.rules puts into its link names, and the socket's relay adapter is
// linked as brenkor_test/socket<N>/COM1. mapPath is named in the header as the file's source.
std::string SocketRulesText(const SocketMap& map, const std::string& mapPath);

}  // namespace sockets
