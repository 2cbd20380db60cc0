// The parsers of the kernel's /proc and /sys texts, fed real-shaped and
// broken texts.
#include "systemtext/kernel_text.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace KernelText;

TEST(KernelTextTest, ProcessorLinesFoldTheKernelsCountersIntoBusyAndIdle) {
    const QByteArray stat = "cpu  900 90 900 9000 900 90 90 9 0 0\n"
                            "cpu0 100 10 200 1000 50 5 6 7 30 3\n"
                            "cpu2 1 2 3 4\n" // an old kernel's four counters
                            "cpu3 1 2 x 4 5 6 7 8\n"
                            "cpuX 1 2 3 4 5\n"
                            "intr 1 2 3\n";
    const auto ticks = parseProcessorTicks(stat);
    ASSERT_EQ(ticks.size(), 2u); // the sum line and the broken ones are skipped
    // Guest time is already inside user and nice; iowait is idle; irq,
    // softirq and steal are system.
    EXPECT_EQ(ticks[0], (ProcessorTicks{0, 100, 10, 200 + 5 + 6 + 7, 1000 + 50}));
    EXPECT_EQ(ticks[1], (ProcessorTicks{2, 1, 2, 3, 4}));
    EXPECT_EQ(ticks[0].busy(), 100u + 10 + 218);
    EXPECT_EQ(ticks[0].all(), 100u + 10 + 218 + 1050);
}

TEST(KernelTextTest, MemoryIsInBytesAndFallsBackToFreePlusInactive) {
    const auto info = parseMemoryInfo("MemTotal:       16384 kB\nMemFree:  1024 kB\n"
                                      "MemAvailable:    8192 kB\nInactive: 2048 kB\n");
    EXPECT_EQ(info.total, 16384 * 1024);
    EXPECT_EQ(availableMemory(info), 8192 * 1024);

    const auto old = parseMemoryInfo("MemTotal: 100 kB\nMemFree: 10 kB\nInactive: 20 kB\n");
    EXPECT_EQ(availableMemory(old), 30 * 1024);
    EXPECT_EQ(availableMemory(parseMemoryInfo("MemTotal: 100 kB\n")), std::nullopt);
    // A figure too large to be bytes is dropped, not wrapped.
    EXPECT_EQ(parseMemoryInfo("MemTotal: 99999999999999999999 kB\n").total, std::nullopt);
    EXPECT_EQ(parseMemoryInfo("MemTotal: 18014398509481984 kB\n").total, std::nullopt);
}

TEST(KernelTextTest, DiskBytesCountOnlyTheNamedDisksInSectorsOf512) {
    const QByteArray stats = "   8       0 sda 100 0 2000 0 50 0 4000 0 0 0 0\n"
                             "   8       1 sda1 100 0 2000 0 50 0 4000 0 0 0 0\n"
                             "   7       0 loop0 1 0 999 0 1 0 999 0 0 0 0\n"
                             " 259       0 nvme0n1 1 0 10 0 1 0 20 0 0 0 0\n"
                             " 259       1 short 1 2\n";
    const auto bytes = parseDiskBytes(stats, {"sda", "nvme0n1", "short"});
    EXPECT_EQ(bytes.first, (2000u + 10) * 512);
    EXPECT_EQ(bytes.second, (4000u + 20) * 512);
}

TEST(KernelTextTest, NetworkBytesLeaveOutLoopbackAndTunnels) {
    const QByteArray netdev =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n"
        "    lo: 5000 10 0 0 0 0 0 0 5000 10 0 0 0 0 0 0\n"
        "  eth0: 1000 10 0 0 0 0 0 0 2000 10 0 0 0 0 0 0\n"
        "bridge0:300 1 0 0 0 0 0 0 400 1 0 0 0 0 0 0\n"
        "utun3: 7 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n"
        " wlan0: 1 2 3\n";
    const auto bytes = parseNetworkBytes(netdev);
    EXPECT_EQ(bytes, (ByteCounters{1300, 2400}));

    for (const char* name : {"lo", "lo0", "utun3", "ipsec0", "anpi1", "llw0"})
        EXPECT_FALSE(countsAsNetworkInterface(name)) << name;
    for (const char* name : {"en0", "bridge0", "eth0", "wlp2s0"})
        EXPECT_TRUE(countsAsNetworkInterface(name)) << name;
}

TEST(KernelTextTest, UptimeIsTheFirstFigure) {
    EXPECT_EQ(parseUptime("12345.67 54321.00\n"), 12345.67);
    for (const char* bad : {"", "\n", "abc 1", "-5 1", "inf 1", "nan 2", "1e999 1"})
        EXPECT_EQ(parseUptime(bad), std::nullopt) << bad;
}

TEST(KernelTextTest, WrittenCharsAndChildIds) {
    EXPECT_EQ(parseWrittenChars("rchar: 7\nwchar: 2940345\nsyscr: 3\n"), 2940345u);
    for (const char* bad : {"", "rchar: 7\n", "wchar:\n", "wchar: -1\n", "wchar: 12x\n",
                            "wchar: 99999999999999999999999\n"})
        EXPECT_EQ(parseWrittenChars(bad), std::nullopt) << bad;
    EXPECT_EQ(parseContextSwitches("Name:\ttmux: server\nvoluntary_ctxt_switches:\t41\n"
                                   "nonvoluntary_ctxt_switches:\t6\n"),
              47u);
    for (const char* bad : {"", "voluntary_ctxt_switches:\t41\n",
                            "voluntary_ctxt_switches: 4\nnonvoluntary_ctxt_switches: x\n",
                            "voluntary_ctxt_switches: -1\nnonvoluntary_ctxt_switches: 1\n"})
        EXPECT_EQ(parseContextSwitches(bad), std::nullopt) << bad;
    EXPECT_EQ(parseProcessIds("18277 18300 \n"), (QList<qint32>{18277, 18300}));
    EXPECT_EQ(parseProcessIds("0 -4 x 12"), QList<qint32>{12});
}

// Only listening stream sockets of the asked inodes, named by a path (which
// may hold a blank); lines that do not hold together are dropped.
TEST(KernelTextTest, ListeningUnixSocketsOfTheAskedInodes) {
    const QByteArray table =
        "Num       RefCount Protocol Flags    Type St Inode Path\n"
        "00000000bc18f7f2: 00000002 00000000 00010000 0001 01 214639 /tmp/tmux-1000/other\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 214640 /tmp/tmux-1000/other\n"
        "0000000000000000: 00000002 00000000 00010000 0005 01 7 /run/seq\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 8 @abstract\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 9\n"
        "0000000000000000: 00000002 00000000 0001000x 0001 01 10 /bad/flags\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 11 /tmp/a b/default\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 12 /not/asked\n";
    EXPECT_EQ(parseListeningUnixSockets(table, {214639, 214640, 7, 8, 9, 10, 11}),
              (QStringList{"/tmp/tmux-1000/other", "/tmp/a b/default"}));
    EXPECT_TRUE(parseListeningUnixSockets(table, {}).isEmpty());
}

TEST(KernelTextTest, SocketInodeOnlyFromASocketLink) {
    struct Case {
        const char* target;
        std::optional<quint64> inode;
    };
    const Case cases[] = {
        {"socket:[214639]", 214639},
        {"socket:[0]", 0},
        {"socket:[]", std::nullopt},
        {"socket:[12", std::nullopt},
        {"socket:[1x]", std::nullopt},
        {"socket:[-1]", std::nullopt},
        {"socket:[99999999999999999999]", std::nullopt}, // beyond 64 bits
        {"pipe:[214639]", std::nullopt},
        {"/tmp/socket:[1]", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(socketInode(c.target), c.inode) << c.target;
}

TEST(KernelTextTest, ProcessStatFieldsCountFromTheLastParenthesis) {
    // 52 fields, as kernels since 3.5 write them: tty_nr 34817 is /dev/pts/1.
    const QByteArray full =
        "4242 (tmux: server) S 1 4242 4242 34817 5000 4194560 1163 0 0 0 10 5 0 0 20 0 1 0 "
        "987654 9875456 1161 18446744073709551615 1 1 0 0 0 0 0 3674116 134433283 0 0 0 17 3 0 "
        "0 0 0 0 0 0 0 140733193388032 140733193388099 140733193388099 140733193392107 0\n";
    const std::optional<ProcessStat> stat = parseProcessStat(full);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->commandName, "tmux: server");
    EXPECT_EQ(stat->state, "S");
    EXPECT_EQ(stat->parent, 1);
    EXPECT_EQ(stat->processGroup, 4242);
    EXPECT_EQ(stat->terminalNumber, 34817u);
    EXPECT_EQ(stat->foregroundGroup, 5000);
    EXPECT_EQ(stat->startTicks, 987654u);
    EXPECT_EQ(stat->argumentsAt, 140733193388032u);

    struct Case {
        const char* intended;
        QByteArray line;
        bool parses;
        QByteArray commandName;
        qint32 foregroundGroup;
        std::optional<quint64> startTicks;
        quint64 argumentsAt;
    };
    const QByteArray twenty = " Z 1 2 3 0 -1 7 8 9 10 11 12 13 14 15 16 17 18 19 777";
    const Case cases[] = {
        {"a name with blanks and parentheses ends at the last one", "9 (a) (b)" + twenty, true,
         "a) (b", -1, 777, 0},
        {"an empty name", "9 ()" + twenty, true, "", -1, 777, 0},
        {"newlines part fields as blanks do", "9 (x)\n" + QByteArray(twenty).replace(' ', '\n'),
         true, "x", -1, 777, 0},
        {"the start that is no number is unknown", "9 (x)" + twenty.chopped(3) + "7x7", true,
         "x", -1, std::nullopt, 0},
        {"nineteen fields are too few", "9 (x)" + twenty.chopped(4), false, "", 0, {}, 0},
        {"no opening parenthesis", "9 x)" + twenty, false, "", 0, {}, 0},
        {"no closing parenthesis", "9 (x" + twenty, false, "", 0, {}, 0},
        {"the closing one before the opening one", "9 )x(" + twenty, false, "", 0, {}, 0},
        {"nothing", "", false, "", 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        const std::optional<ProcessStat> got = parseProcessStat(c.line);
        ASSERT_EQ(got.has_value(), c.parses);
        if (!got)
            continue;
        EXPECT_EQ(got->commandName, c.commandName);
        EXPECT_EQ(got->state, "Z");
        EXPECT_EQ(got->foregroundGroup, c.foregroundGroup);
        EXPECT_EQ(got->startTicks, c.startTicks);
        EXPECT_EQ(got->argumentsAt, c.argumentsAt);
    }
}

TEST(KernelTextTest, PseudoTerminalPathNamesOnlyPseudoTerminals) {
    struct Case {
        quint32 ttyNumber;
        QString path;
    };
    auto encode = [](unsigned major, unsigned minor) {
        return static_cast<quint32>((minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12));
    };
    const Case cases[] = {
        {encode(136, 3), "/dev/pts/3"},
        {encode(136, 1234), "/dev/pts/1234"},
        {encode(143, 255), "/dev/pts/2047"},
        {encode(4, 1), ""},  // a virtual console
        {encode(5, 1), ""},  // /dev/console
        {encode(4, 64), ""}, // a serial line
        {encode(144, 0), ""},
        {0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pseudoTerminalPath(c.ttyNumber), c.path) << c.ttyNumber;
}

TEST(KernelTextTest, OnBatteryFollowsTheFirstSystemBatteryThatReports) {
    const auto supply = [](const char* text) { return parsePowerSupply(text); };
    const PowerSupply mains = supply("POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\n"
                                     "POWER_SUPPLY_ONLINE=0\n");
    const PowerSupply mouse = supply("POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\n"
                                     "POWER_SUPPLY_STATUS=Discharging\n");
    const PowerSupply unknown = supply("POWER_SUPPLY_TYPE=Battery\n");
    const PowerSupply discharging =
        supply("POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\n");
    const PowerSupply charging =
        supply("POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Charging\n");
    EXPECT_EQ(discharging.type, "Battery");
    EXPECT_EQ(discharging.status, "Discharging");

    struct Case {
        const char* intended;
        std::vector<PowerSupply> supplies;
        bool expected;
    };
    const Case cases[] = {
        {"no supply at all (a desktop)", {}, false},
        {"mains only", {mains}, false},
        {"a peripheral's battery does not count", {mouse}, false},
        {"the machine's battery discharging", {mains, mouse, discharging}, true},
        {"charging", {charging}, false},
        {"a battery without status is passed over", {unknown, discharging}, true},
        {"the first reporting battery decides", {charging, discharging}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(onBattery(c.supplies), c.expected) << c.intended;
}

} // namespace
} // namespace vantle
