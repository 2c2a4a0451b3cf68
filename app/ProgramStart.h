#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TApplication;
class TForm1;

using TFormFactory = std::function<std::unique_ptr<TForm1>()>;

// The program from its title to the destroyed window: sets the title
// "Vellum", creates the main window with factory (a plain TForm1 when
// empty), shows it, serves events until it is closed and destroys it.
// SIGTERM and SIGHUP close the window (TForm1::CloseForSignal) and end the
// program the usual way. folders (at most two: source, comparison folder)
// are picked in the trees once the window shows (TForm1::PickFolders).
// Returns the exit code: the message loop's, or 1 after the
// "Anwendungsfehler" box when the window could not be built.
int RunVellum(TApplication& app, const TFormFactory& factory = {},
              const std::vector<std::string>& folders = {});
