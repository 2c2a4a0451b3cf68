#pragma once

#include <cstdint>
#include <string_view>

#include "TimeRule.h"

// What a result line stands for, as data rather than text: for a front end
// that reports results in a form of its own (one JSON object a line). The
// views refer to the engine's memory and stay valid until the AddResult that
// follows has returned.
struct TResultFacts {
    enum TKind : uint8_t {
        rkFile,    // a file of the source tree and its counterpart
        rkFolder,  // a folder as a whole (one that could not be listed; by the walk rules,
                   // one missing in the target, only there, or in a name conflict)
    };
    TKind Kind = rkFile;
    // The path below the source root, bytes, in two parts: the folder
    // (empty for the root) and the name in it (empty for a folder, which
    // Folder then is).
    std::string_view Folder;
    std::string_view Name;
    // The counterpart's own name when the name rules found it under another
    // (bytes); empty when it has the source's name.
    std::string_view TargetName;
    // The source file's size and time, when they could be read (never for
    // what is only in the target).
    bool SourceKnown = false;
    int64_t SourceSize = 0;
    TFileTime SourceTime;
    // The counterpart's, when it was found and they could be read.
    bool TargetKnown = false;
    int64_t TargetSize = 0;
    TFileTime TargetTime;
};
