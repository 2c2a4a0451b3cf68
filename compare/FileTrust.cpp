/*
 * Builds a file's identity from a stat result and compares every field, so an earlier check stands
 * only for the same kind or better and identical states of both files.
 */
#include "FileTrust.h"

TFileIdentity TFileIdentity::Of(const struct stat& st) {
    return TFileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool TFileIdentity::operator==(const TFileIdentity& other) const {
    return Dev == other.Dev && Ino == other.Ino && Size == other.Size &&
           MTime.tv_sec == other.MTime.tv_sec && MTime.tv_nsec == other.MTime.tv_nsec &&
           CTime.tv_sec == other.CTime.tv_sec && CTime.tv_nsec == other.CTime.tv_nsec;
}

bool CheckStands(const TEarlierCheck& earlier, TEarlierKind needed, const TFileIdentity& source,
                 const TFileIdentity* target) {
    if (earlier.Kind == ekNone || earlier.Kind < needed) return false;
    if (!(earlier.Source == source)) return false;
    // With no counterpart found now, the earlier check stands only if it found none either.
    if (!target) return !earlier.TargetFound;
    return earlier.TargetFound && earlier.Target == *target;
}
