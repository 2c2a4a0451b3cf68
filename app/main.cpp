#include "Application.h"
#include "CommandLine.h"
#include "DisplayStart.h"
#include "LogFile.h"
#include "ProgramStart.h"
#include "ProcessLimits.h"
#include "Texts.h"

#include <QIcon>

#include <cstdio>
#include <string>

namespace {
// Prints text on standard output; 1 when it could not be written (a full
// disk, a closed pipe), as the GNU tools report it.
int PrintOut(const std::string& text) {
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    // --help and --version need neither a display nor Qt.
    switch (EarlyAction(argc, argv)) {
        case TCommandLine::caHelp:
            return PrintOut(HelpText());
        case TCommandLine::caVersion:
            return PrintOut(VersionText());
        default:
            break;
    }
    // Deep trees need descriptors the usual soft limit does not give.
    RaiseDescriptorLimit();
    // A log or settings file past the file size limit is reported, not fatal.
    IgnoreFileSizeSignal();
    if (!DisplayConfigured() && !NamesPlatform(argc, argv)) return ReportNoDisplay(false);
    TDisplayStart displayStart;
    // Qt takes its own options (-style, -platform, -qwindowtitle, ...) out
    // of argc and argv; the program reads what is left.
    TApplication app(argc, argv);
    displayStart.Done();
    const TCommandLine line = ReadCommandLine(argc, argv);
    if (line.Action == TCommandLine::caWrong) {
        const std::string message = std::string(Texts::ApplicationTitle) + ": " + line.Error +
                                    " (" + std::string(Texts::HelpHint) + ").\n";
        std::fputs(message.c_str(), stderr);
        return 2;
    }
    // Lets a Wayland desktop match the window to the menu entry and its icon;
    // the title bar and task bar take the installed icon from the theme.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLUM_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VELLUM_APP_ID)));
    return RunVellum(app, {}, line.Folders);
}
