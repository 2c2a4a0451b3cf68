#include "DisplayStart.h"

#include "Texts.h"

#include <QtGlobal>
#include <QString>

#include <cstdio>
#include <cstdlib>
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

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        // Qt could start no platform. Nothing of the program exists yet that
        // would need an orderly end, and returning would abort.
        ReportNoDisplay(true);
        std::_Exit(1);
    }
    const std::lock_guard<std::mutex> guard(HeldLock);
    Held.push_back(qFormatLogMessage(type, context, message).toStdString());
}

}  // namespace

bool DisplayConfigured() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

std::string NoDisplayMessage(bool configured) {
    std::string message(Texts::NeedsDisplay);
    if (!configured) return message + std::string(Texts::NoDisplaySet);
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

TDisplayStart::TDisplayStart() : Active(true) { Previous = qInstallMessageHandler(HoldMessage); }

TDisplayStart::~TDisplayStart() { Done(); }

void TDisplayStart::Done() {
    if (!Active) return;
    Active = false;
    qInstallMessageHandler(Previous);
    std::vector<std::string> held;
    {
        const std::lock_guard<std::mutex> guard(HeldLock);
        held.swap(Held);
    }
    for (const std::string& line : held) std::fprintf(stderr, "%s\n", line.c_str());
}
