#pragma once

#include <string>

// Qt, started without a display it can reach, writes English messages of
// its own and aborts the program. The program says instead, in German on
// standard error, that it needs a graphical display, and ends with status 1.

// Whether the environment names a display at all (DISPLAY, WAYLAND_DISPLAY)
// or a platform of Qt's own choosing (QT_QPA_PLATFORM, such as offscreen).
bool DisplayConfigured();

// The message for a missing or unreachable display, without the program's
// name in front. A Wayland display that answers while Qt has no plugin for
// it (the package qt6-wayland) is named as that.
std::string NoDisplayMessage(bool configured);

// Writes "Vellum: <message>" to standard error; returns 1, the exit status.
int ReportNoDisplay(bool configured);

// Made before the application object and done after it: while it lives,
// Qt's messages and whatever else is written to standard error are held
// back, and a fatal one (no platform could be
// started) ends the program with ReportNoDisplay(true) and status 1 instead
// of an abort. Done() gives the messages held back to standard error, as Qt
// would have written them, and restores Qt's own handling. One at a time.
class TDisplayStart {
public:
    TDisplayStart();
    ~TDisplayStart();
    TDisplayStart(const TDisplayStart&) = delete;
    TDisplayStart& operator=(const TDisplayStart&) = delete;

    void Done();

private:
    bool Active = false;
};
