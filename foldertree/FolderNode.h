#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "ItemIdList.h"
#include "ShellNamespace.h"

enum TDisplayMode : uint8_t { dmAsis = 0, dmUppercase = 1, dmLowercase = 2 };

enum TFolderOption : uint8_t { foNetworkNeighborhood = 0, foRecycleBin = 1, foVirtualFirst = 2 };

// A set of TFolderOption in one byte: foNetworkNeighborhood 1,
// foRecycleBin 2, foVirtualFirst 4.
class SFolderOption {
public:
    constexpr SFolderOption() = default;
    constexpr SFolderOption(std::initializer_list<TFolderOption> options) {
        for (TFolderOption o : options) Bits = uint8_t(Bits | Bit(o));
    }
    static constexpr SFolderOption FromByte(uint8_t bits) {
        SFolderOption s;
        s.Bits = uint8_t(bits & 7);
        return s;
    }
    constexpr uint8_t Byte() const { return Bits; }
    constexpr bool Contains(TFolderOption o) const { return (Bits & Bit(o)) != 0; }
    constexpr SFolderOption& Include(TFolderOption o) {
        Bits = uint8_t(Bits | Bit(o));
        return *this;
    }
    constexpr SFolderOption& Exclude(TFolderOption o) {
        Bits = uint8_t(Bits & ~Bit(o));
        return *this;
    }
    constexpr bool Empty() const { return Bits == 0; }
    friend constexpr bool operator==(SFolderOption a, SFolderOption b) { return a.Bits == b.Bits; }

private:
    static constexpr uint8_t Bit(TFolderOption o) { return uint8_t(1u << o); }
    uint8_t Bits = 0;
};
static_assert(sizeof(SFolderOption) == 1);

enum TFolderNodeKind : uint8_t {
    nkFolder = 0,   // any folder read from the shell
    nkNetwork = 1,  // the network neighbourhood
    nkRecycleBin = 2,
    nkMyComputer = 3,    // the drives container
    nkDesktop = 4,       // the top node
    nkNetworkChild = 5,  // a direct child of the network node
};

// The record behind one tree node, owned by the tree and freed when the node
// is deleted. Path and Name are bytes as the file system has them; only the
// label shown is converted (invalid UTF-8 as U+FFFD).
struct TFolderNode {
    // nkFolder: the parsing name, for file-system folders the full path;
    // nkDesktop: the desktop folder's path; nkNetwork: "\\"; nkNetworkChild:
    // "\\" + host; nkMyComputer, nkRecycleBin: empty.
    std::string Path;
    // Base of the label: the folder's own name as its parent lists it; for the
    // desktop, drives, network and trash nodes their fixed German name.
    std::string Name;
    bool HasParent = false;
    // Lists and names this item's children; null when it could not be opened.
    std::shared_ptr<shell::TShellFolder> ShellFolder;
    TFolderNodeKind Kind = nkFolder;
    uint16_t IdListSize = 0;  // bytes of IdList without its terminator
    TItemIdList IdList;       // absolute: the parent's ids, then this item's

    // Bookkeeping of the tree: a number never reused for another node,
    // whether the node holds a watch on its folder, and whether the children
    // have been read since they were last cleared.
    uint64_t Serial = 0;
    bool Watched = false;
    bool ChildrenRead = false;
};

// The desktop, drives, network or trash location as GetSpecialFolder finds it.
struct TPathInfo {
    std::string Path;  // file-system path, or empty
    std::string Name;
    int32_t IconIndex = 0;
    int32_t OpenIconIndex = 0;
    TItemIdList IdList;
};

// The three display names of an item.
struct TFilePathList {
    std::string NormalName;
    std::string ParsingName;
    std::string InFolderName;
};
