#pragma once

#include <string>

#include "CheckOptions.h"
#include "ExcludePattern.h"
#include "Manifest.h"
#include "RunOptions.h"

class TTerminalView;

// Records, during a check with contents, the SHA-256 of every source file
// whose check agreed, as the content check hashed it, into a manifest with
// paths relative to the source root (and so to the target root). A file
// that did not agree is not recorded and is named on standard error. The
// manifest's path holds nothing new until Finish.
class TManifestRecorder : public TCheckedFiles {
public:
    // Throws TManifestError when the manifest's new file cannot be made.
    TManifestRecorder(const std::string& path, TTerminalView& view);
    ~TManifestRecorder() override;

    void Take(const TListedFolder& folder, const std::string& name,
              const TPairCheck& check) override;
    // Writes the manifest whole under its path: "" when done, else the message.
    std::string Finish();
    // Adds to list the manifest's own files (its new file and the one it
    // replaces) when they lie below root, so that a check that writes its
    // manifest into a tree it walks neither reports nor records them.
    void LeaveOut(const std::string& root, TExcludeList& list) const;

private:
    TManifestWriter Writer;
    TTerminalView& View;
};

// vellum-check --write-manifest FILE QUELLE: hashes every file the walk
// lists under options.Source (by the walk's rules) and writes the manifest.
// Returns the exit status: 0 when every file was recorded, 1 when one could
// not be read, 2 when a folder could not be listed or the manifest not
// written, 128 + the signal after SIGINT or SIGTERM (then no manifest).
int RunRecord(const TCheckOptions& options);

// vellum-check --verify-manifest FILE ZIEL: reads and hashes every file the
// manifest lists below options.Target and reports the missing, changed and
// unreadable ones as a check reports its files. Returns the exit status as a
// check does; 2 for a manifest that cannot be read or has a malformed line.
int RunVerify(const TCheckOptions& options);
