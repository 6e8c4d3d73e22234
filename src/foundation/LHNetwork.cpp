/*
 * Finds the machine's LAN IPv4 address. readInterfaceAddresses copies the getifaddrs list into
 * plain entries. firstUsable picks the first entry that is up, IPv4, not loopback, not named like
 * a virtual or tunnel interface, and not link-local. findAddress fills whichever outputs it is
 * given. addressIsPrivate tests the three private IPv4 ranges using a lenient integer reading of
 * each part, and hostForAddress brackets a bare IPv6 literal.
 */
#include "foundation/LHNetwork.h"

#include <QStringList>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <climits>

namespace {

// Name prefixes of interfaces that never carry the machine's LAN address: loopback, Docker and
// Podman networks (docker0, br-<id>, cni-podman0, veth pairs), libvirt, VirtualBox, VMware and LXC
// bridges, Kubernetes overlays, tunnels and VPNs (tun, tap, WireGuard, Tailscale, ZeroTier).
const char* const kSkippedPrefixes[] = {
    "lo", "docker", "br-", "veth", "virbr", "vnet", "vboxnet", "vmnet", "lxcbr", "lxdbr", "podman",
    "cni", "flannel", "cali", "kube", "tun", "tap", "wg", "tailscale", "zt",
};

// The leading integer of a text, as a numeric reading of text does it: optional blanks and sign,
// then digits; 0 when there are none.
qint64 leadingInteger(const QString& text)
{
    qsizetype i = 0;
    // Leading whitespace is skipped before the sign.
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        // Growth stops once the value reaches INT_MAX; later digits are consumed but ignored.
        // Example: "99999999999" stops growing past INT_MAX and is clamped to 2147483647 below.
        if (value < INT_MAX)
            value = value * 10 + (text[i].unicode() - '0');
        ++i;
    }
    value = std::min<qint64>(value, INT_MAX);
    // Text without digits gives 0, e.g. "abc" or "-"; "-5" gives -5.
    return negative ? -value : value;
}

}  // namespace

bool LHNetwork::interfaceIsSkipped(const QString& name)
{
    for (const char* prefix : kSkippedPrefixes) {
        // A plain prefix test, so any name that merely starts with an entry such as "lo" or "tun"
        // is skipped, whatever follows it.
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

const LHInterfaceAddress* LHNetwork::firstUsable(const QList<LHInterfaceAddress>& entries)
{
    for (const LHInterfaceAddress& entry : entries) {
        // Entries are tested in list order and the first that passes every test wins.
        if (!entry.hasAddress || !entry.isIPv4 || !entry.up || entry.loopback)
            continue;
        if (interfaceIsSkipped(entry.name))
            continue;
        // 169.254.x.x is the link-local range; an empty text means inet_ntop produced nothing.
        if (entry.dotted.isEmpty() || entry.dotted.startsWith(QLatin1String("169.254.")))
            continue;
        return &entry;
    }
    return nullptr;
}

bool LHNetwork::readInterfaceAddresses(QList<LHInterfaceAddress>* entries)
{
    entries->clear();
    ifaddrs* list = nullptr;
    // On failure the list stays empty, since it was cleared above.
    if (::getifaddrs(&list) != 0)
        return false;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        LHInterfaceAddress entry;
        // A null name becomes an empty string rather than being read.
        entry.name = QString::fromLocal8Bit(ifa->ifa_name ? ifa->ifa_name : "");
        entry.hasAddress = ifa->ifa_addr != nullptr;
        entry.isIPv4 = entry.hasAddress && ifa->ifa_addr->sa_family == AF_INET;
        entry.up = (ifa->ifa_flags & IFF_UP) != 0;
        entry.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        if (entry.isIPv4) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                entry.dotted = QString::fromLatin1(text);
        }
        entries->append(entry);
    }
    ::freeifaddrs(list);
    return true;
}

void LHNetwork::findAddress(QString* address, QString* interfaceName)
{
    // Outputs are cleared first, so a failed read or no usable interface leaves them empty; a null
    // output is simply not written.
    if (address)
        *address = QString();
    if (interfaceName)
        *interfaceName = QString();
    QList<LHInterfaceAddress> entries;
    if (!readInterfaceAddresses(&entries))
        return;
    if (const LHInterfaceAddress* chosen = firstUsable(entries)) {
        if (address)
            *address = chosen->dotted;
        if (interfaceName)
            *interfaceName = chosen->name;
    }
}

QString LHNetwork::localAddress()
{
    QString address;
    findAddress(&address, nullptr);
    return address;
}

QString LHNetwork::localInterface()
{
    QString name;
    findAddress(nullptr, &name);
    return name;
}

bool LHNetwork::addressIsPrivate(const QString& address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    // Lenient reading: " 10x" counts as 10. Only the first two parts decide the result; the other
    // two are not checked.
    const qint64 first = leadingInteger(parts[0]);
    const qint64 second = leadingInteger(parts[1]);
    if (first == 10)
        return true;
    if (first == 192 && second == 168)
        return true;
    return first == 172 && (second & ~qint64(15)) == 16;
}

QString LHNetwork::hostForAddress(const QString& host)
{
    // A colon never appears in a host name: only an IPv6 literal has one.
    if (!host.contains(QLatin1Char(':')) || host.startsWith(QLatin1Char('[')))
        return host;
    return QLatin1Char('[') + host + QLatin1Char(']');
}
