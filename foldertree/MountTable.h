#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One line of a mountinfo table, with the octal escapes (\040 and the like)
// of its path fields decoded.
struct TMountEntry {
    int Id = 0;
    unsigned Major = 0;
    unsigned Minor = 0;
    std::string Root;
    std::string MountPoint;
    std::string FsType;
    std::string Source;
};

// A drive as the drives container shows it.
struct TDriveInfo {
    std::string MountPoint;
    std::string Label;  // volume label, or empty
    bool Network = false;
    int MountId = 0;
};

// A host with mounted network file systems, and the shares mounted from it.
struct TNetworkShare {
    std::string Share;  // the share as the host names it (/export, daten)
    std::string MountPoint;
};
struct TNetworkHost {
    std::string Host;
    std::vector<TNetworkShare> Shares;
};

// The mount table read from a mountinfo file, and the views the shell layer
// takes of it.
class TMountTable {
public:
    TMountTable() = default;

    // Parses mountinfo text; lines that do not have the mountinfo shape are
    // skipped.
    static TMountTable Parse(const std::string& text);
    // Reads and parses the file; an unreadable file gives an empty table.
    static TMountTable Load(const std::string& file);
    // The file's whole text, or empty when it cannot be read.
    static std::string ReadText(const std::string& file);

    const std::vector<TMountEntry>& Entries() const { return Lines; }

    // "/" first, then every mount of a block device, of a network file system
    // or under /media, /run/media and /mnt, in table order. Pseudo file
    // systems, snap images and mount points that are not folders are left
    // out; a mount point mounted over keeps its first place and takes the
    // visible (last) mount. Labels come from labelDir (by-label links).
    std::vector<TDriveInfo> Drives(const std::string& labelDir) const;

    // Hosts of mounted network file systems in table order, each with its
    // shares in table order.
    std::vector<TNetworkHost> NetworkHosts() const;

    // Whether the file system with this device number is a network one
    // (children then count as having subfolders without a look inside).
    bool IsNetworkDevice(unsigned major, unsigned minor) const;

    static bool IsNetworkFs(const std::string& fsType);
    static bool IsPseudoFs(const std::string& fsType);
    // Splits a network mount source (//host/share, host:/path,
    // user@host:path, scheme://host/path) into host and share.
    static void SplitNetworkSource(const std::string& source, std::string& host,
                                   std::string& share);

private:
    std::vector<TMountEntry> Lines;
};

// Decodes the octal escapes of a mountinfo field (\040 is a blank).
std::string DecodeMountField(const std::string& field);
