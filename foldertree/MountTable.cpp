/*
 * Turns the text of a mountinfo file into a list of TMountEntry lines and derives the shell
 * layer's views from it. These views are the drives list, the network hosts with their shares, and
 * a check of whether a device number belongs to a network file system. Load reads the whole file
 * with ReadText and hands it to Parse, and the views then work from the stored Lines. Drives also
 * reads by-label links from a directory. Device paths are compared through DeviceKey, so a label
 * link and a mount source that lead to one device match.
 */
#include "MountTable.h"

#include "Paths.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {
// Mounts of these types count as network ones. Drives does not check their mount points on disk,
// and NetworkHosts groups only these.
const std::set<std::string> NetworkTypes = {
    "nfs",  "nfs4",      "cifs",           "smb3",       "smbfs",       "ncpfs",
    "afs",  "coda",      "sshfs",          "fuse.sshfs", "davfs",       "fuse.davfs2",
    "ceph", "glusterfs", "fuse.glusterfs", "lustre",     "fuse.rclone", "fuse.smbnetfs"};

// Drives leaves out mounts of these types unless they sit at the root.
const std::set<std::string> PseudoTypes = {
    "proc",    "sysfs",     "cgroup",  "cgroup2",         "devpts",      "tmpfs", "devtmpfs",
    "mqueue",  "debugfs",   "tracefs", "securityfs",      "pstore",      "bpf",   "configfs",
    "fusectl", "hugetlbfs", "autofs",  "binfmt_misc",     "efivarfs",    "ramfs", "rpc_pipefs",
    "nsfs",    "selinuxfs", "overlay", "fuse.gvfsd-fuse", "fuse.portal", "nfsd"};

// Splitting on whitespace is enough because mountinfo writes blanks inside a field as octal
// escapes, which DecodeMountField undoes later.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

// udev writes unsafe label characters as \xHH.
std::string DecodeLabel(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Needs all three characters after the backslash. For example "My\x20Disk" becomes "My
        // Disk", and a short or non-hex sequence is copied as it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += char(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Lexical clean-up of an absolute path: no ".", "..", or doubled slashes.
std::string Normalize(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    // The loop runs up to size inclusive, so the part after the last slash is still handled. For
    // example "/dev/disk/by-label/../../sda1" drops two parts for the dots and gives "/dev/sda1".
    // A ".." at the top is ignored, and an empty path gives "/".
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// realpath follows symlinks when the device exists, so a by-label link and a mount source naming
// the same device get one key. Otherwise only the lexical form is compared.
std::string DeviceKey(const std::string& device) {
    char resolved[PATH_MAX];
    if (realpath(device.c_str(), resolved)) return resolved;
    return Normalize(device);
}

std::map<std::string, std::string> ReadLabels(const std::string& labelDir) {
    std::map<std::string, std::string> labels;
    if (labelDir.empty()) return labels;
    DIR* dir = opendir(labelDir.c_str());
    if (!dir) return labels;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        char target[PATH_MAX];
        const std::string link = labelDir + "/" + name;
        // Reads at most one byte less than the buffer and builds the string from the returned
        // length, since readlink adds no terminating null. Unreadable entries are skipped.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string t(target, size_t(n));
        // A relative target such as ../../sda1 is resolved against the link's own folder.
        if (t.front() != '/') t = labelDir + "/" + t;
        // The map is keyed by the resolved device, so when two links lead to one device the label
        // read last stays.
        labels[DeviceKey(t)] = DecodeLabel(name);
    }
    closedir(dir);
    return labels;
}

}  // namespace

std::string DecodeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits, the first at most 3, counts as an
        // escape, so the value fits one byte: \040 gives 4*8 = 32, a blank. Anything else is
        // copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

TMountTable TMountTable::Parse(const std::string& text) {
    TMountTable table;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Fields(line);
        // id parent major:minor root mountpoint options [optional...] - type source super
        if (f.size() < 7) continue;
        // The dash search starts at index 6, the first optional field.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // A line needs a file system type after the dash. For example "36 35 98:0 /mnt1 /mnt2
        // rw,noatime master:1 - ext3 /dev/root rw" has its dash at index 7, so FsType is "ext3"
        // and Source is "/dev/root". A missing source stays empty.
        if (dash + 1 >= f.size()) continue;
        TMountEntry e;
        // A non-number in the id or device fields makes stoi or stoul throw, and the line is
        // skipped. A device field without a colon is skipped too.
        try {
            e.Id = std::stoi(f[0]);
            const size_t colon = f[2].find(':');
            if (colon == std::string::npos) continue;
            e.Major = unsigned(std::stoul(f[2].substr(0, colon)));
            e.Minor = unsigned(std::stoul(f[2].substr(colon + 1)));
        } catch (const std::exception&) {
            continue;
        }
        e.Root = DecodeMountField(f[3]);
        e.MountPoint = DecodeMountField(f[4]);
        e.FsType = f[dash + 1];
        e.Source = dash + 2 < f.size() ? DecodeMountField(f[dash + 2]) : std::string();
        // Every kept entry has an absolute mount point.
        if (e.MountPoint.empty() || e.MountPoint.front() != '/') continue;
        table.Lines.push_back(std::move(e));
    }
    return table;
}

std::string TMountTable::ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TMountTable TMountTable::Load(const std::string& file) { return Parse(ReadText(file)); }

bool TMountTable::IsNetworkFs(const std::string& fsType) { return NetworkTypes.count(fsType) > 0; }

bool TMountTable::IsPseudoFs(const std::string& fsType) { return PseudoTypes.count(fsType) > 0; }

std::vector<TDriveInfo> TMountTable::Drives(const std::string& labelDir) const {
    const std::map<std::string, std::string> labels = ReadLabels(labelDir);
    std::vector<TDriveInfo> drives;
    // The root slot is reserved first, so it heads the list even when its line comes later. If the
    // table has no root line, the slot keeps no label and mount id 0.
    drives.push_back({"/", {}, false, 0});
    auto labelOf = [&](const TMountEntry& e) {
        if (e.Source.rfind("/dev/", 0) != 0) return std::string();
        const auto it = labels.find(DeviceKey(e.Source));
        return it == labels.end() ? std::string() : it->second;
    };
    for (const TMountEntry& e : Lines) {
        const bool network = IsNetworkFs(e.FsType);
        TDriveInfo info{e.MountPoint, labelOf(e), network, e.Id};
        // A root line replaces the placeholder before the pseudo and device filters run, so the
        // last root line in the table wins.
        if (e.MountPoint == "/") {
            drives.front() = info;
            continue;
        }
        if (IsPseudoFs(e.FsType) || IsAtOrBelowPath("/snap", e.MountPoint)) continue;
        const bool removable = IsAtOrBelowPath("/media", e.MountPoint) ||
                               IsAtOrBelowPath("/run/media", e.MountPoint) ||
                               IsAtOrBelowPath("/mnt", e.MountPoint);
        // Local mounts outside the removable folders are kept only when a /dev device backs them.
        if (!network && !removable && e.Source.rfind("/dev/", 0) != 0) continue;
        // Bind mounts of single files (/etc/hosts in a container) are no
        // drives; network mount points are not stat'ed, a dead server would
        // hang the listing.
        if (!network && !IsFolder(e.MountPoint)) continue;
        // A mount point that is mounted over again is replaced in place, so it keeps its first
        // position and shows the later mount.
        bool known = false;
        for (TDriveInfo& d : drives) {
            if (d.MountPoint == e.MountPoint) {
                d = info;
                known = true;
            }
        }
        if (!known) drives.push_back(info);
    }
    return drives;
}

std::vector<TNetworkHost> TMountTable::NetworkHosts() const {
    std::vector<TNetworkHost> hosts;
    for (const TMountEntry& e : Lines) {
        if (!IsNetworkFs(e.FsType)) continue;
        std::string host, share;
        SplitNetworkSource(e.Source, host, share);
        // A source without a host part is shown under no host.
        if (host.empty()) continue;
        TNetworkHost* h = nullptr;
        for (TNetworkHost& known : hosts)
            if (known.Host == host) h = &known;
        // Hosts stay in the order they first appear. The pointer h into hosts is used only before
        // the next push_back.
        if (!h) {
            hosts.push_back({host, {}});
            h = &hosts.back();
        }
        // A second mount on the same mount point updates its share name instead of adding a row.
        bool dup = false;
        for (TNetworkShare& s : h->Shares) {
            if (s.MountPoint == e.MountPoint) {
                s.Share = share;
                dup = true;
            }
        }
        if (!dup) h->Shares.push_back({share, e.MountPoint});
    }
    return hosts;
}

bool TMountTable::IsNetworkDevice(unsigned major, unsigned minor) const {
    // The first entry with this device number decides. An unknown number counts as local.
    for (const TMountEntry& e : Lines)
        if (e.Major == major && e.Minor == minor) return IsNetworkFs(e.FsType);
    return false;
}

void TMountTable::SplitNetworkSource(const std::string& source, std::string& host,
                                     std::string& share) {
    host.clear();
    share.clear();
    std::string rest = source;
    // The "//" form keeps the share without its leading slash, so "//srv/daten" gives srv and
    // daten.
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
        const size_t slash = rest.find('/');
        host = rest.substr(0, slash);
        share = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    } else if (const size_t scheme = rest.find("://"); scheme != std::string::npos) {
        rest = rest.substr(scheme + 3);
        const size_t slash = rest.find('/');
        host = rest.substr(0, slash);
        share = slash == std::string::npos ? std::string() : rest.substr(slash);
    } else if (!rest.empty() && rest.front() == '[') {
        // A bracketed host is split before the colon case because an IPv6 address holds colons, so
        // "[::1]:/export" gives ::1 and /export.
        const size_t close = rest.find(']');
        if (close == std::string::npos) return;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') share = rest.substr(close + 2);
    } else if (const size_t colon = rest.find(':'); colon != std::string::npos) {
        // Splits at the first colon, so "user@host:path" gives user@host and path.
        host = rest.substr(0, colon);
        share = rest.substr(colon + 1);
    } else {
        host = rest;
    }
    // Drops everything up to the last @, so "user@host" gives "host".
    if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    // A source without a share part, such as "//srv", gets the share "/".
    if (share.empty()) share.assign(1, '/');
}
