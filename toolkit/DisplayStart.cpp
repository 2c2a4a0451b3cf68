#include "DisplayStart.h"

#include "Texts.h"

#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Messages held back while Qt starts; Qt may write them from its own threads.
std::mutex HeldLock;
std::vector<std::string> Held;
QtMessageHandler Previous = nullptr;
// What the platform's own libraries write to standard error meanwhile
// (libwayland does, without Qt): held in a file of its own, the real
// standard error kept aside.
int HeldOutput = -1;
int RealStandardError = -1;
// Whether Qt's Wayland plugin lies where Qt looks for it, as found before
// Qt started.
bool WaylandPluginFound = true;

void GiveBackStandardError() {
    if (RealStandardError < 0) return;
    std::fflush(stderr);
    ::dup2(RealStandardError, STDERR_FILENO);
    ::close(RealStandardError);
    RealStandardError = -1;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        // Qt could start no platform. Nothing of the program exists yet that
        // would need an orderly end, and returning would abort. What the
        // platform wrote meanwhile is English noise about the same failure.
        GiveBackStandardError();
        ReportNoDisplay(true);
        std::_Exit(1);
    }
    const std::lock_guard<std::mutex> guard(HeldLock);
    Held.push_back(qFormatLogMessage(type, context, message).toStdString());
}

bool PlatformIsWayland() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return !platform || !*platform || std::strncmp(platform, "wayland", 7) == 0;
}

// Whether a compositor answers at WAYLAND_DISPLAY, a socket's path or its
// name in XDG_RUNTIME_DIR.
bool WaylandDisplayAnswers() {
    std::string path = std::getenv("WAYLAND_DISPLAY");
    if (path.empty()) return false;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

bool FindWaylandPlugin() {
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                        QStringLiteral("/platforms")};
    for (const QString& folder :
         qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
        folders << folder + QStringLiteral("/platforms");
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty())
        folders << own;
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            return true;
    return false;
}

}  // namespace

bool DisplayConfigured() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

std::string NoDisplayMessage(bool configured) {
    std::string message(Texts::NeedsDisplay);
    if (!configured) return message + std::string(Texts::NoDisplaySet);
    // A Wayland session whose compositor answers, without Qt's plugin for
    // it (the package only recommends it): the display is there, the
    // package is what is missing.
    if (Set("WAYLAND_DISPLAY") && PlatformIsWayland() && !WaylandPluginFound &&
        WaylandDisplayAnswers())
        return message + std::string(Texts::WaylandPluginMissing) +
               " (WAYLAND_DISPLAY=" + std::getenv("WAYLAND_DISPLAY") + ").";
    std::string named;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"})
        if (Set(name))
            named += std::string(named.empty() ? "" : ", ") + name + "=" + std::getenv(name);
    return message + std::string(Texts::DisplayUnreachable) + " (" + named + ").";
}

int ReportNoDisplay(bool configured) {
    const std::string line =
        std::string(Texts::ApplicationTitle) + ": " + NoDisplayMessage(configured) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

TDisplayStart::TDisplayStart() : Active(true) {
    WaylandPluginFound = FindWaylandPlugin();
    std::fflush(stderr);
    HeldOutput = ::memfd_create("vellum-display-start", MFD_CLOEXEC);
    if (HeldOutput >= 0) RealStandardError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (RealStandardError >= 0) ::dup2(HeldOutput, STDERR_FILENO);
    Previous = qInstallMessageHandler(HoldMessage);
}

TDisplayStart::~TDisplayStart() { Done(); }

void TDisplayStart::Done() {
    if (!Active) return;
    Active = false;
    qInstallMessageHandler(Previous);
    // What the platform wrote is given to standard error as it was.
    GiveBackStandardError();
    if (HeldOutput >= 0) {
        char block[4096];
        ::lseek(HeldOutput, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(HeldOutput, block, sizeof block)) > 0;)
            if (std::fwrite(block, 1, std::size_t(n), stderr) != std::size_t(n)) break;
        ::close(HeldOutput);
        HeldOutput = -1;
    }
    std::vector<std::string> held;
    {
        const std::lock_guard<std::mutex> guard(HeldLock);
        held.swap(Held);
    }
    for (const std::string& line : held) std::fprintf(stderr, "%s\n", line.c_str());
}
