#pragma once

#include <cstdint>
#include <memory>

#include "ExcludePattern.h"
#include "NameKey.h"

class TFarFolder;

// Rules of the walk beyond the window's, for the terminal checker; the
// defaults are the window's walk.
struct TWalkRules {
    // Also what exists only below the comparison root (files, and folders
    // once, not walked), and each source folder whose counterpart is missing.
    bool BothWays = false;
    // Walk folders whose names begin with "." as well.
    bool DotFolders = false;
    // What is left out on both sides; none when null.
    std::shared_ptr<const TExcludeList> Exclude;
    // TNameMatch flags: how a counterpart may be named when no entry of the
    // source name's exact bytes is there.
    uint8_t MatchNames = 0;
    // The comparison root on another machine (see remote/FarSide.h), when it
    // lies there: every counterpart is then looked up, listed and hashed by
    // the far end, and the comparison root handed to the walk is its path
    // there. The walk must then begin at the source root.
    std::shared_ptr<TFarFolder> FarTarget;

    bool Excludes() const { return Exclude && !Exclude->Empty(); }
    // Whether a folder's counterpart must be listed.
    bool ListsCounterparts() const { return BothWays || MatchNames != 0; }
};
