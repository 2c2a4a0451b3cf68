#include "Application.h"
#include "ProgramStart.h"

#include <QIcon>

// The program ignores its arguments, so Qt gets none of them either: an
// option such as -qwindowtitle would otherwise change the window's caption.
int main(int argc, char** argv) {
    int noArguments = argc > 0 ? 1 : 0;
    TApplication app(noArguments, argv);
    // Lets a Wayland desktop match the window to the menu entry and its icon;
    // the title bar and task bar take the installed icon from the theme.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLUM_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VELLUM_APP_ID)));
    return RunVellum(app);
}
