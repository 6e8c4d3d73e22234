#pragma once

#include <QList>
#include <QString>

// One entry of the system's interface-address list, as far as the LAN address choice needs it.
struct LHInterfaceAddress {
    QString name;
    bool hasAddress = false;
    bool isIPv4 = false;
    bool up = false;
    bool loopback = false;
    QString dotted;  // the IPv4 address as text; empty when it could not be converted
};

// This machine's address on the local network and the private-range test.
class LHNetwork {
public:
    LHNetwork() = delete;

    // Fills the address and interface name of the first usable IPv4 address, or clears them when
    // there is none or the interface list cannot be read. Either pointer may be null.
    static void findAddress(QString* address, QString* interfaceName);
    static QString localAddress();    // null when none
    static QString localInterface();  // null when none
    // Whether dotted IPv4 text lies in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16. Only the first
    // two numbers are examined.
    static bool addressIsPrivate(const QString& address);
    // A host as it stands in a web address: an IPv6 literal goes inside square brackets ("::1"
    // gives "[::1]"); names, IPv4 addresses and literals already in brackets stay as they are.
    static QString hostForAddress(const QString& host);

    // The choice itself, over a list in the system's order: the first entry that is IPv4, up, not
    // loopback, not on a virtual, container or tunnel interface, and not link-local.
    static const LHInterfaceAddress* firstUsable(const QList<LHInterfaceAddress>& entries);
    // Interfaces never chosen: loopback, container and VM bridges, veth pairs, tunnels, VPNs.
    static bool interfaceIsSkipped(const QString& name);
    // The interface-address list as the system gives it; false when it cannot be read.
    static bool readInterfaceAddresses(QList<LHInterfaceAddress>* entries);
};
