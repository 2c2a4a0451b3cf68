#include "PairCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "remote/FarSide.h"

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

void SetStopped(TPairCheck& check, const TFileRef& file) {
    check.Stopped = true;
    SetFailure(check.Outcome, file, std::string(FailureReason::CheckStopped));
}

// The contents of a pair whose counterpart lies on the far machine: each
// side hashes its own file and only the digests cross, so the pair agrees
// when sizes and digests agree (a check by checksum, not byte by byte).
void CheckFarContents(const TPairRule& rule, const TListedFolder& folder, const char* sourceName,
                      const char* name, const TExamined& source, TPairCheck& check,
                      const TBetweenBlocks& between) {
    TOutcome& outcome = check.Outcome;
    const TFileRef sourceFile{folder.Fd(), sourceName, &folder.Text, &folder.Path};
    const TFileRef targetFile{-1, name, &folder.CounterpartText, &folder.CounterpartPath};
    TFarFolder& far = *folder.Far;
    // The far end was asked for this kind; a manifest takes the source's.
    const TDigestKind kind = far.DigestKind() != dkNone ? far.DigestKind() : dkSha256;
    THashedFile hashed;
    std::optional<TFileError> sourceFailed;
    try {
        hashed = HashFile(sourceFile, kind, between);
        if (rule.BytesCompared) *rule.BytesCompared += uint64_t(hashed.Size);
    } catch (const TCheckStopped&) {
        SetStopped(check, sourceFile);
        return;
    } catch (const TFileError& e) {
        sourceFailed = e;
    } catch (const std::bad_alloc&) {
        check.Refused = true;
        SetFailure(outcome, sourceFile, SystemText(ENOMEM));
        return;
    }
    TFarDigest target;
    try {
        target = far.Digest(name, between, targetFile);
    } catch (const TCheckStopped&) {
        SetStopped(check, targetFile);
        return;
    }
    // As with both files here, the counterpart's failure is the one shown.
    if (target.Failed()) {
        SetFailure(outcome, targetFile,
                   target.Reason.empty() ? far.ReasonOf(target.Error) : target.Reason);
        return;
    }
    if (sourceFailed) {
        check.Refused = WantOfResources(sourceFailed->Error);
        check.DescriptorsShort = OutOfDescriptors(sourceFailed->Error);
        SetFailure(outcome, sourceFailed->Path, sourceFailed->PathBytes, sourceFailed->Reason);
        return;
    }
    const bool equal = hashed.Size == target.Size && hashed.Digest == target.Digest;
    check.Made.Kind = ekContents;
    check.Made.Source = source.Identity;
    check.Made.Equal = equal;
    if (!equal)
        outcome.Flags |= ofContents;
    else if (rule.Digest != dkNone && rule.Digest == kind)
        check.SourceDigest = hashed.Digest;
}

}  // namespace

int LookUpCounterpartOf(const TListedFolder& folder, const std::string& name, struct stat& st,
                        const TBetweenBlocks& between) {
    if (folder.Far) return folder.Far->LookUp(name, st, between);
    if (folder.CounterpartFd < 0) return folder.CounterpartError;
    return LookUpCounterpart(folder.CounterpartFd, name.c_str(), st) ? 0 : errno;
}

std::string CounterpartReason(const TListedFolder& folder, int err) {
    return folder.Far ? folder.Far->ReasonOf(err) : SystemText(err);
}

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
    examined.Regular = S_ISREG(st.st_mode);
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
    if (place) place->At(psTarget);
    struct stat st;
    const int err = LookUpCounterpartOf(folder, entry.CounterpartNameOrName(), st, between);
    if (err != 0) {
        // Given up while the far end was asked: the file has not been checked.
        if (err == ECANCELED && folder.Far) {
            SetStopped(check, TFileRef{-1, name, &folder.CounterpartText, &folder.CounterpartPath});
            return check;
        }
        if (IsMissing(err)) {
            outcome.Flags = ofNotFound;
        } else {
            check.Refused = WantOfResources(err);
            check.DescriptorsShort = OutOfDescriptors(err);
            // The counterpart folder is there but may not be searched: nothing
            // is known of the file, which is no proof that it is missing.
            const bool folderOpened =
                folder.Far ? folder.Far->OpenError() == 0 : folder.CounterpartFd >= 0;
            if (folderOpened)
                SetFailure(outcome,
                           TFileRef{folder.CounterpartFd, name, &folder.CounterpartText,
                                    &folder.CounterpartPath},
                           CounterpartReason(folder, err));
            else
                SetFailure(outcome, folder.CounterpartText, folder.CounterpartPath,
                           CounterpartReason(folder, err));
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
    // A folder (or a FIFO, device or socket) of the file's name is not its
    // copy: its size, 0 for a folder, would let an empty file agree with it.
    // A link that leads nowhere is listed as a file on either side.
    if (source.Regular && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        outcome.Flags = ofNotFound | ofOtherKind;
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
    if (folder.Far) {
        CheckFarContents(rule, folder, sourceName, name, source, check, between);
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
