/*
 * Tests the mount-table reader. It covers decoding the kernel's octal escapes, parsing mountinfo
 * lines with optional fields, and turning entries into drives, with root first and pseudo,
 * file-bound and snap mounts left out. It also covers labels read from a folder of links,
 * splitting network sources into host and share, and grouping shares by host. Test lines come from
 * the fixture's MountLine, so they have the same shape the fixture writes for the tree tests.
 */
#include "MountTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShellFixture.h"
#include "TempTree.h"

namespace {
std::string Line(int id, const std::string& mp, const std::string& type, const std::string& src) {
    return TShellFixture::MountLine(id, mp, type, src);
}

std::vector<std::string> MountPoints(const std::vector<TDriveInfo>& drives) {
    std::vector<std::string> out;
    for (const TDriveInfo& d : drives) out.push_back(d.MountPoint);
    return out;
}

// An escape is a backslash followed by exactly three octal digits: \040 is 32, a blank, and \134
// is a backslash. An escape cut to two digits, or one containing an 8 or 9, is kept as written.
TEST(MountTableTest, DecodesTheKernelsOctalEscapes) {
    struct Row {
        const char* Name;
        std::string Field;
        std::string Decoded;
    } rows[] = {
        {"blank", "/media/USB\\040STICK", "/media/USB STICK"},
        {"tab and newline", "/a\\011b\\012c", "/a\tb\nc"},
        {"backslash", "/back\\134slash", "/back\\slash"},
        {"no escape", "/plain", "/plain"},
        {"cut short escape stays", "/end\\04", "/end\\04"},
        {"not octal stays", "/x\\089", "/x\\089"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        EXPECT_EQ(DecodeMountField(r.Field), r.Decoded);
    }
}

// The first line has two optional fields before the "-" separator, and the type and source are
// taken after it. The garbage line and the line whose mount point is not absolute are dropped,
// which leaves two entries. 98:0 splits into major 98 and minor 0. The nfs4 entry's device 0:52
// counts as a network device.
TEST(MountTableTest, ParsesFieldsAroundOptionalOnesAndSkipsBrokenLines) {
    const TMountTable table = TMountTable::Parse(
        "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:7 - ext3 /dev/sd\\040b rw\n"
        "garbage line\n"
        "37 35 98:1 / relative rw - ext4 /dev/x rw\n"
        "38 35 0:52 / /srv rw - nfs4 host:/export rw,vers=4\n");
    ASSERT_EQ(table.Entries().size(), 2u);
    const TMountEntry& e = table.Entries()[0];
    EXPECT_EQ(e.Id, 36);
    EXPECT_EQ(e.Major, 98u);
    EXPECT_EQ(e.Minor, 0u);
    EXPECT_EQ(e.Root, "/mnt1");
    EXPECT_EQ(e.MountPoint, "/mnt/my disk");
    EXPECT_EQ(e.FsType, "ext3");
    EXPECT_EQ(e.Source, "/dev/sd b");
    EXPECT_EQ(table.Entries()[1].FsType, "nfs4");
    EXPECT_TRUE(table.IsNetworkDevice(0, 52));
    EXPECT_FALSE(table.IsNetworkDevice(98, 0));
}

// Table order is kept, except that "/" moves to the front. The second mount over disk (id 38)
// replaces the first but keeps its place. The network mount is listed even though its folder does
// not exist.
TEST(MountTableTest, DrivesAreRootThenRealVolumesInTableOrder) {
    TempTree t;
    t.dir("disk");
    t.dir("later");
    t.dir("ram");
    t.file("hosts");
    const std::string text =
        Line(30, t.path("disk"), "ext4", "/dev/sdb1") + "\n" +        // block device: a drive
        Line(31, t.path("ram"), "tmpfs", "tmpfs") + "\n" +            // pseudo: none
        Line(32, t.path("hosts"), "ext4", "/dev/sda1") + "\n" +       // a file bound in: none
        Line(33, "/proc", "proc", "proc") + "\n" +                    // pseudo: none
        Line(34, "/snap/core/17", "squashfs", "/dev/loop3") + "\n" +  // snap image: none
        Line(35, t.path("gone/nfs"), "nfs4", "nas:/export") + "\n" +  // network, never stat'ed
        Line(36, "/", "ext4", "/dev/sda2") + "\n" +                   // "/" stays first
        Line(37, t.path("later"), "xfs", "/dev/sdc1") + "\n" +
        Line(38, t.path("disk"), "ext4", "/dev/sdd1") + "\n";  // mounted over: keeps its place
    const std::vector<TDriveInfo> drives = TMountTable::Parse(text).Drives("");
    EXPECT_EQ(MountPoints(drives),
              (std::vector<std::string>{"/", t.path("disk"), t.path("gone/nfs"), t.path("later")}));
    EXPECT_EQ(drives[0].MountId, 36);
    EXPECT_EQ(drives[1].MountId, 38);
    EXPECT_TRUE(drives[2].Network);
    EXPECT_FALSE(drives[1].Network);
}

// Both an empty table and an unreadable file still give "/" as the only drive.
TEST(MountTableTest, RootIsADriveEvenWhenTheTableIsEmptyOrUnreadable) {
    EXPECT_EQ(MountPoints(TMountTable::Parse("").Drives("")), std::vector<std::string>{"/"});
    EXPECT_EQ(MountPoints(TMountTable::Load("/nonexistent/mountinfo").Drives("")),
              std::vector<std::string>{"/"});
}

// Link names use \x20 for a blank, which is decoded. The link target /dev/mapper/../sdc7 resolves
// to /dev/sdc7, which matches the root's source. Root sorts first, so drives[0] is "/". sdz9 has
// no link and gets an empty label.
TEST(MountTableTest, VolumeLabelsComeFromTheLabelLinks) {
    TempTree t;
    t.dir("disk");
    t.dir("other");
    t.dir("labels");
    t.symlink("/dev/sdb1", "labels/MEIN\\x20STICK");  // udev's escape for a blank
    t.symlink("/dev/mapper/../sdc7", "labels/Backup");
    const std::string text = Line(30, t.path("disk"), "ext4", "/dev/sdb1") + "\n" +
                             Line(31, "/", "ext4", "/dev/sdc7") + "\n" +
                             Line(32, t.path("other"), "ext4", "/dev/sdz9") + "\n";
    const std::vector<TDriveInfo> drives = TMountTable::Parse(text).Drives(t.path("labels"));
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].Label, "Backup");
    EXPECT_EQ(drives[1].Label, "MEIN STICK");
    EXPECT_EQ(drives[2].Label, "");
}

// Accepted forms: //host/share, whose share has no leading slash; host:/path; user@host:path; a
// bracketed IPv6 host; a URL; and a bare host, whose share becomes "/".
TEST(MountTableTest, NetworkSourcesSplitIntoHostAndShare) {
    struct Row {
        const char* Source;
        const char* Host;
        const char* Share;
    } rows[] = {
        {"//nas/daten", "nas", "daten"},
        {"server:/export/home", "server", "/export/home"},
        {"bob@box:/srv", "box", "/srv"},
        {"[fe80::1]:/x", "fe80::1", "/x"},
        {"https://dav.example.org/remote.php", "dav.example.org", "/remote.php"},
        {"justahost", "justahost", "/"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Source);
        std::string host, share;
        TMountTable::SplitNetworkSource(r.Source, host, share);
        EXPECT_EQ(host, r.Host);
        EXPECT_EQ(share, r.Share);
    }
}

// Hosts appear in the order they are first seen, and each keeps its shares in table order. The
// ext4 line is no network mount and is ignored, so srv1 holds /net/a and /net/c.
TEST(MountTableTest, NetworkHostsGroupTheirSharesInTableOrder) {
    const std::string text = Line(40, "/net/a", "nfs4", "srv1:/a") + "\n" +
                             Line(41, "/data", "ext4", "/dev/sda1") + "\n" +
                             Line(42, "/net/b", "cifs", "//srv2/b") + "\n" +
                             Line(43, "/net/c", "nfs", "srv1:/c") + "\n";
    const std::vector<TNetworkHost> hosts = TMountTable::Parse(text).NetworkHosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].Host, "srv1");
    ASSERT_EQ(hosts[0].Shares.size(), 2u);
    EXPECT_EQ(hosts[0].Shares[0].MountPoint, "/net/a");
    EXPECT_EQ(hosts[0].Shares[1].Share, "/c");
    EXPECT_EQ(hosts[1].Host, "srv2");
    EXPECT_EQ(hosts[1].Shares[0].Share, "b");
}
}  // namespace
