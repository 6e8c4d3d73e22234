/*
 * Tests the network helpers. A table of dotted strings checks which count as private IPv4
 * addresses. Hand-built interface lists check how firstUsable picks an entry: the v4 and v6
 * helpers make the entries, and each list covers one way an entry is rejected or shows which entry
 * wins. The last test reads this machine's real interface list and checks that findAddress,
 * localAddress and localInterface agree with firstUsable over that same list.
 */
#include "foundation/LHNetwork.h"
#include "testmain/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// One row of the private-address table: name labels the case, and isPrivate is the expected result
// of addressIsPrivate for address.
struct PrivateCase {
    const char* name;
    const char* address;
    bool isPrivate;
};

class LHNetworkPrivateTest : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(LHNetworkPrivateTest, RecognisesThePrivateRanges)
{
    // The address is converted as Latin-1, so every byte of the literal reaches addressIsPrivate
    // unchanged.
    EXPECT_EQ(LHNetwork::addressIsPrivate(QString::fromLatin1(GetParam().address)), GetParam().isPrivate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHNetworkPrivateTest,
    ::testing::Values(PrivateCase{"TenNet", "10.1.2.3", true},
                      PrivateCase{"OneSevenTwoLow", "172.16.0.1", true},
                      PrivateCase{"OneSevenTwoHigh", "172.31.255.255", true},
                      PrivateCase{"OneNineTwo", "192.168.1.10", true},
                      PrivateCase{"OneSevenTwoAbove", "172.32.0.1", false},
                      PrivateCase{"OneSevenTwoBelow", "172.15.0.1", false},
                      PrivateCase{"OneNineTwoOneSixNine", "192.169.0.1", false},
                      PrivateCase{"Public", "11.0.0.1", false},
                      PrivateCase{"ThreeParts", "10.1.2", false},
                      PrivateCase{"FiveParts", "10.1.2.3.4", false},
                      PrivateCase{"Empty", "", false},
                      // Only the first two numbers are read, each by its leading digits.
                      PrivateCase{"LastPartsNotExamined", "10.0.x.y", true},
                      PrivateCase{"LeadingDigits", "10abc.0.0.1", true},
                      PrivateCase{"NotANumberCountsAsZero", "abc.168.0.1", false},
                      PrivateCase{"SecondNotANumber", "172.x.0.1", false}),
    LHCaseName());

// Builds an entry that has an address and is IPv4. It is up and not loopback unless the caller
// says otherwise. An empty dotted string stands for an address that could not be converted.
LHInterfaceAddress v4(const char* name, const char* dotted, bool up = true, bool loopback = false)
{
    LHInterfaceAddress a;
    a.name = QString::fromLatin1(name);
    a.hasAddress = true;
    a.isIPv4 = true;
    a.up = up;
    a.loopback = loopback;
    a.dotted = QString::fromLatin1(dotted);
    return a;
}

// Identical to a v4 entry except for the family, so rejecting it shows that IPv6 entries alone are
// passed over.
LHInterfaceAddress v6(const char* name)
{
    LHInterfaceAddress a = v4(name, "");
    a.isIPv4 = false;
    return a;
}

TEST(LHNetworkTest, LoopbackTunnelsContainersAndLinkLocalGiveNoAddress)
{
    // Each entry fails for exactly one reason: the loopback flag, a tunnel or container-network
    // name (tun, wg, tap, docker0, br-, veth, virbr), a 169.254 link-local address, being down,
    // being IPv6, or having an empty dotted string. The eth4 entry shows that the loopback flag
    // alone rejects an entry, whatever its name.
    const QList<LHInterfaceAddress> entries{
        v4("lo", "127.0.0.1", true, true),
        v4("tun0", "10.8.0.2"),
        v4("wg0", "10.9.0.1"),
        v4("tap1", "10.10.0.1"),
        v4("docker0", "172.17.0.1"),
        v4("br-3f2a9c", "172.18.0.1"),
        v4("veth12ab", "172.17.0.5"),
        v4("virbr0", "192.168.122.1"),
        v4("eth0", "169.254.10.20"),
        v4("eth1", "192.168.1.4", false),  // down
        v6("eth2"),
        v4("eth3", ""),  // the address could not be converted
        v4("eth4", "192.168.1.9", true, true),  // flagged loopback whatever its name
    };
    // firstUsable returns a null pointer rather than a fallback entry when nothing qualifies.
    EXPECT_EQ(LHNetwork::firstUsable(entries), nullptr);
}

TEST(LHNetworkTest, TheFirstUsableEntryInTheSystemsOrderWins)
{
    LHInterfaceAddress noAddress = v4("eth0", "");
    // v4 always sets hasAddress, so this entry clears it by hand to cover an entry that has no
    // address at all.
    noAddress.hasAddress = false;
    const QList<LHInterfaceAddress> entries{
        v4("lo", "127.0.0.1", true, true), noAddress, v6("wlan0"),
        v4("wlan0", "192.168.1.23"), v4("eth0", "10.0.0.7"),
    };
    // Walking the list: lo is rejected as loopback, eth0 for having no address, and the first
    // wlan0 for being IPv6. The IPv4 wlan0 is therefore chosen even though a 10.x eth0 follows it.
    // Position in the list decides, not the kind of address.
    const LHInterfaceAddress* chosen = LHNetwork::firstUsable(entries);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name, QStringLiteral("wlan0"));
    EXPECT_EQ(chosen->dotted, QStringLiteral("192.168.1.23"));
}

TEST(LHNetworkTest, AHostBridgeCarriesTheLanAddress)
{
    // br0 is a bridge the host itself sits on; only Docker's br-<id> networks are skipped.
    EXPECT_FALSE(LHNetwork::interfaceIsSkipped(QStringLiteral("br0")));
    EXPECT_FALSE(LHNetwork::interfaceIsSkipped(QStringLiteral("enp3s0")));
    EXPECT_FALSE(LHNetwork::interfaceIsSkipped(QStringLiteral("wlp2s0")));
    EXPECT_TRUE(LHNetwork::interfaceIsSkipped(QStringLiteral("br-0a1b2c")));
    // docker0 comes first but is skipped, so the host bridge br0 behind it is chosen.
    const QList<LHInterfaceAddress> entries{v4("docker0", "172.17.0.1"), v4("br0", "192.168.0.20")};
    ASSERT_NE(LHNetwork::firstUsable(entries), nullptr);
    EXPECT_EQ(LHNetwork::firstUsable(entries)->name, QStringLiteral("br0"));
}

TEST(LHNetworkTest, ThisMachinesListIsReadAndTheChoiceFollowsIt)
{
    QList<LHInterfaceAddress> entries;
    // Reads the live interface list, which on any Linux host should include loopback with
    // 127.0.0.1.
    ASSERT_TRUE(LHNetwork::readInterfaceAddresses(&entries));
    bool sawLoopback = false;
    for (const LHInterfaceAddress& e : entries)
        sawLoopback = sawLoopback || (e.loopback && e.dotted == QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(sawLoopback);

    // expected is worked out from the list read above. findAddress reads the system again, so the
    // test relies on the interfaces not changing in between.
    const LHInterfaceAddress* expected = LHNetwork::firstUsable(entries);
    QString address = QStringLiteral("stale");
    QString name = QStringLiteral("stale");
    // Both outputs start as "stale" so the test can see they are always overwritten: they become
    // empty strings when no entry is usable.
    LHNetwork::findAddress(&address, &name);
    EXPECT_EQ(address, expected ? expected->dotted : QString());
    EXPECT_EQ(name, expected ? expected->name : QString());
    EXPECT_EQ(LHNetwork::localAddress(), address);
    EXPECT_EQ(LHNetwork::localInterface(), name);
    // Null output pointers are accepted, and the call must not crash.
    LHNetwork::findAddress(nullptr, nullptr);  // either reference may be left out
}

}  // namespace
