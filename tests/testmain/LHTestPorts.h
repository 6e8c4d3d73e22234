#pragma once

#include <QtGlobal>

#include <utility>

// Ports for the servers that tests start. The kernel hands ports of its range for outgoing
// connections to any client, which may take one before a server binds it; these come from outside
// that range and above 1023. Each is reserved by a lock file under /tmp for as long as this process
// lives, so that test programs of any build folder, and the shell tests (tests/testmain/test_ports.sh),
// never pick the same one while they run side by side.
namespace LHTestPorts {

// The kernel's range for outgoing connections (/proc/sys/net/ipv4/ip_local_port_range).
std::pair<int, int> outgoingRange();

// A port nothing listens on, reserved for this process; 0 when none is left.
quint16 reserve();

// Reserves a port chosen earlier (a shared stack's): false when it lies below 1024 or in the
// outgoing range, or another process holds it.
bool reserve(quint16 port);

}  // namespace LHTestPorts
