#include "Application.h"
#include "DisplayStart.h"
#include "ProgramStart.h"
#include "ProcessLimits.h"

#include <QIcon>

// The program ignores its arguments, so Qt gets none of them either: an
// option such as -qwindowtitle would otherwise change the window's caption.
int main(int argc, char** argv) {
    // Deep trees need descriptors the usual soft limit does not give.
    RaiseDescriptorLimit();
    if (!DisplayConfigured()) return ReportNoDisplay(false);
    int noArguments = argc > 0 ? 1 : 0;
    TDisplayStart displayStart;
    TApplication app(noArguments, argv);
    displayStart.Done();
    // Lets a Wayland desktop match the window to the menu entry and its icon;
    // the title bar and task bar take the installed icon from the theme.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLUM_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VELLUM_APP_ID)));
    return RunVellum(app);
}
