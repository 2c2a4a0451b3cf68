#include "PairCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>

namespace {

void SetFailure(TOutcome& outcome, std::string path, std::string bytes, std::string reason) {
    outcome.Flags |= ofNotOpened;
    outcome.Path = std::move(path);
    outcome.PathBytes = std::move(bytes);
    outcome.Reason = std::move(reason);
}

void SetFailure(TOutcome& outcome, const TFileRef& file, std::string reason) {
    SetFailure(outcome, file.Text(), file.Bytes(), std::move(reason));
}

// Failures that say nothing of the file, only of this moment of the process.
bool WantOfResources(int err) { return OutOfDescriptors(err) || err == ENOMEM; }

}  // namespace

bool LookUpCounterpart(int folder, const char* name, struct stat& st) {
    return ::fstatat(folder, name, &st, 0) == 0 ||
           ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

TExamined ExamineFile(const TListedFolder& folder, const char* name, unsigned char type) {
    TExamined examined;
    struct stat st;
    // Anything but a link or an unknown type is what lstat sees, and lstat
    // of a regular file costs the same without the link question.
    const int flags = type != DT_LNK && type != DT_UNKNOWN ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(folder.Fd(), name, &st, flags) != 0 &&
        (flags != 0 || ::fstatat(folder.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)) {
        if (errno == ENOENT)
            examined.Gone = true;
        else
            examined.StatError = errno;
        return examined;
    }
    examined.Size = st.st_size;
    examined.MTime = st.st_mtim.tv_sec;
    examined.MTimeNs = st.st_mtim.tv_nsec;
    // A dangling link was examined as itself, not as what an open would reach.
    examined.Identified = !S_ISLNK(st.st_mode);
    if (examined.Identified) examined.Identity = TFileIdentity::Of(st);
    return examined;
}

void TakeCounterpart(TPairCheck& check, const struct stat& st) {
    check.Made.Kind = ekLookup;
    check.Made.TargetFound = true;
    check.Made.Target = TFileIdentity::Of(st);
    check.TargetKnown = true;
    // A folder has no size of its own; its listing size (a directory block)
    // would let a file of that size agree with it.
    check.TargetSize = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    check.TargetTime = st.st_mtim.tv_sec;
    check.TargetTimeNs = st.st_mtim.tv_nsec;
}

TPairCheck CheckPair(const TPairRule& rule, const TEntry& entry, const TExamined& source,
                     const TEarlierCheck* earlier, const TBetweenBlocks& between,
                     TCheckPlace* place) {
    const TListedFolder& folder = *entry.Folder;
    const char* const sourceName = entry.Name.c_str();
    const char* const name = entry.CounterpartNameOrName().c_str();
    TPairCheck check;
    TOutcome& outcome = check.Outcome;
    check.Made.Source = source.Identity;
    int err = folder.CounterpartError;
    if (place) place->At(psTarget);
    struct stat st;
    const bool found =
        folder.CounterpartFd >= 0 && LookUpCounterpart(folder.CounterpartFd, name, st);
    if (folder.CounterpartFd >= 0 && !found) err = errno;
    if (!found) {
        if (IsMissing(err)) {
            outcome.Flags = ofNotFound;
        } else {
            check.Refused = WantOfResources(err);
            check.DescriptorsShort = OutOfDescriptors(err);
            // The counterpart folder is there but may not be searched: nothing
            // is known of the file, which is no proof that it is missing.
            if (folder.CounterpartFd >= 0)
                SetFailure(outcome,
                           TFileRef{folder.CounterpartFd, name, &folder.CounterpartText,
                                    &folder.CounterpartPath},
                           SystemText(err));
            else
                SetFailure(outcome, folder.CounterpartText, folder.CounterpartPath,
                           SystemText(err));
        }
        check.Made.Kind = ekLookup;
        return check;
    }
    if (place) {
        place->Target = st;
        place->Found.store(true, std::memory_order_release);
    }
    const TFileIdentity target = TFileIdentity::Of(st);
    TakeCounterpart(check, st);

    if (entry.NameConflict) {
        outcome.Flags = ofNameConflict;
        return check;
    }
    if (source.StatError != 0) {
        // Nothing of the source file can be compared: it counts as a file
        // that could not be opened, whatever the content option says.
        SetFailure(outcome, TFileRef{folder.Fd(), sourceName, &folder.Text, &folder.Path},
                   SystemText(source.StatError));
        return check;
    }
    if (!rule.Times.Agree({source.MTime, source.MTimeNs}, {check.TargetTime, check.TargetTimeNs}))
        outcome.Flags |= ofTime;
    if (source.Size != check.TargetSize) outcome.Flags |= ofSize;
    if (!rule.Contents) return check;
    if (earlier && rule.Digest == dkNone && source.Identified &&
        CheckStands(*earlier, ekContents, source.Identity, &target)) {
        check.Made = *earlier;
        if (!earlier->Equal) outcome.Flags |= ofContents;
        return check;
    }
    try {
        const TFileRef sourceFile{folder.Fd(), sourceName, &folder.Text, &folder.Path};
        const TFileRef targetFile{folder.CounterpartFd, name, &folder.CounterpartText,
                                  &folder.CounterpartPath};
        std::optional<THasher> hasher;
        if (rule.Digest != dkNone) hasher.emplace(rule.Digest);
        const TSourceBytes hash = [&hasher](const char* data, std::size_t size) {
            hasher->Add(data, size);
        };
        const TContentCheck read =
            CompareContents(sourceFile, targetFile, between, rule.BytesCompared.get(),
                            hasher ? &hash : nullptr, place);
        if (hasher && read.Equal) check.SourceDigest = hasher->Finish();
        check.Made.Kind = ekContents;
        check.Made.Source = read.Source;
        check.Made.Target = read.Target;
        check.Made.Equal = read.Equal;
        if (!read.Equal) outcome.Flags |= ofContents;
    } catch (const TCheckStopped& e) {
        check.Stopped = true;
        SetFailure(outcome, e.Path, e.PathBytes, e.Reason);
    } catch (const TFileError& e) {
        check.Refused = WantOfResources(e.Error);
        check.DescriptorsShort = OutOfDescriptors(e.Error);
        SetFailure(outcome, e.Path, e.PathBytes, e.Reason);
    } catch (const std::bad_alloc&) {
        check.Refused = true;
        SetFailure(outcome, TFileRef{folder.Fd(), sourceName, &folder.Text, &folder.Path},
                   SystemText(ENOMEM));
    }
    return check;
}
