#include "SettingsFile.h"

#include "IniFile.h"
#include "Texts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace {

std::string Key(std::string_view s) { return std::string(s); }

std::string CurrentDirectory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return buffer.c_str();
        // A removed current directory has no name to keep.
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// A lock on the folder that holds the settings file, for one read or save.
// Not on the file itself: every write puts a new file in its place, so a
// lock on the old one would not keep the next save out. flock, because a
// folder cannot be opened for writing, which a record lock would need for
// saves; where the file system knows no flock on folders (NFS), or the
// folder cannot be opened, saves go ahead unlocked as before.
class TFolderLock {
public:
    TFolderLock(const std::string& file, int operation) {
        const std::size_t slash = file.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string(".") : file.substr(0, slash ? slash : 1);
        Fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Fd < 0) return;
        // A save takes milliseconds; a holder that takes seconds hangs.
        constexpr auto Step = std::chrono::milliseconds(5);
        constexpr int Steps = 1000;
        for (int i = 0; i < Steps; ++i) {
            if (::flock(Fd, operation | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            std::this_thread::sleep_for(Step);
        }
        ::close(Fd);
        Fd = -1;
    }
    ~TFolderLock() {
        if (Fd >= 0) ::close(Fd);  // also gives the lock back
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int Fd = -1;
};

}  // namespace

TSettings TSettings::Defaults() {
    TSettings settings;
    settings.Quellpfad = CurrentDirectory();
    settings.Zielpfad = settings.Quellpfad;
    return settings;
}

TSettingsFile::TSettingsFile(std::string fileName) : FFileName(std::move(fileName)) {}

bool TSettingsFile::Exists() const {
    struct stat st;
    return ::stat(FFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void TSettingsFile::Read(TSettings& settings) const {
    using namespace IniKeys;
    const TFolderLock lock(FFileName, LOCK_SH);
    const TIniFile ini(FFileName);
    settings.Quellpfad = ini.ReadString(Key(PathSection), Key(Quellpfad), settings.Quellpfad);
    settings.Zielpfad = ini.ReadString(Key(PathSection), Key(Zielpfad), settings.Zielpfad);
    settings.Unterverzeichnisse =
        ini.ReadBool(Key(OptionSection), Key(Unterverzeichnisse), settings.Unterverzeichnisse);
    settings.Suchmethode = ini.ReadBool(Key(OptionSection), Key(Suchmethode), settings.Suchmethode);
    settings.Logfile = ini.ReadInteger(Key(OptionSection), Key(Logfile), settings.Logfile);
    settings.Blocksize = ini.ReadInteger(Key(OptionSection), Key(Blocksize), settings.Blocksize);
}

void TSettingsFile::Save(const TSettings& settings) const {
    using namespace IniKeys;
    const TFolderLock lock(FFileName, LOCK_EX);
    TIniFile ini(FFileName);
    ini.WriteString(Key(PathSection), Key(Quellpfad), settings.Quellpfad);
    ini.WriteString(Key(PathSection), Key(Zielpfad), settings.Zielpfad);
    ini.WriteBool(Key(OptionSection), Key(Unterverzeichnisse), settings.Unterverzeichnisse);
    ini.WriteBool(Key(OptionSection), Key(Suchmethode), settings.Suchmethode);
    ini.WriteInteger(Key(OptionSection), Key(Logfile), settings.Logfile);
    ini.WriteInteger(Key(OptionSection), Key(Blocksize), settings.Blocksize);
}
