#pragma once

#include <string>
#include <string_view>

// The program's own texts (UTF-8), used exactly as they are.
namespace Texts {
inline constexpr std::string_view ApplicationTitle = "Vellum";
inline constexpr std::string_view BusySuffix = "-läuft";
inline constexpr std::string_view MessageCaption = "Hinweis";
inline constexpr std::string_view EqualFolders = "Quell- und Zielverzeichnis sind gleich!";
inline constexpr std::string_view Aborted = "Abbruch durch Benutzer! Vergleich nicht beendet.";
inline constexpr std::string_view CounterStart = "0";
// Added to the window's caption when it is closed during a run, which it
// waits for.
inline constexpr std::string_view EndsAfterRun = " (wird nach dem Vergleich beendet)";
// What assistive technology calls the trees, the lists and the log choice,
// beside the captions that label them.
inline constexpr std::string_view SourceTreeName = "Quellordner";
inline constexpr std::string_view TargetTreeName = "Vergleichsordner";
inline constexpr std::string_view SourceListName = "Quelldateien";
inline constexpr std::string_view ResultListName = "Ergebnisse";
inline constexpr std::string_view LogChoiceName = "Logfile";
// What a screen reader is told when a run ends, before the counters.
inline constexpr std::string_view RunDone = "Vergleich beendet.";
inline constexpr std::string_view RunAborted = "Vergleich abgebrochen.";
inline constexpr std::string_view RunFailed = "Vergleich wegen eines Fehlers beendet.";
// Standard error, when the window cannot be shown.
inline constexpr std::string_view NeedsDisplay =
    "Vellum braucht eine grafische Anzeige (X11 oder Wayland)";
inline constexpr std::string_view NoDisplaySet =
    ", es ist aber keine eingestellt (DISPLAY und WAYLAND_DISPLAY sind leer). Im Terminal prüft "
    "vellum-check ohne Anzeige.";
inline constexpr std::string_view DisplayUnreachable =
    ", die eingestellte ist aber nicht erreichbar";
inline constexpr std::string_view WaylandPluginMissing =
    ", für die eingestellte Wayland-Anzeige fehlt aber Qts Wayland-Modul: bitte das Paket "
    "qt6-wayland installieren";
// The command line of the window program.
inline constexpr std::string_view HelpText =
    "Aufruf: Vellum [OPTION …] [QUELLE [ZIEL]]\n"
    "Prüft in einem Fenster eine Kopie eines Ordners gegen das Original.\n"
    "\n"
    "QUELLE und ZIEL sind die Ordner, die beim Start im Quell- und im Vergleichsbaum\n"
    "gewählt werden, so wie ein Dateimanager sie mit „Öffnen mit Vellum“ übergibt.\n"
    "\n"
    "  -h, --help     diese Hilfe zeigen und beenden\n"
    "      --version  die Version zeigen und beenden\n"
    "  --             was folgt, ist ein Ordner, auch wenn es mit - beginnt\n"
    "\n"
    "Qts eigene Optionen gelten ebenfalls, etwa -style NAME, -platform NAME oder\n"
    "-qwindowtitle TITEL. Im Terminal prüft vellum-check ohne Fenster; mehr in\n"
    "Vellum(1) und vellum-check(1).\n";
inline constexpr std::string_view UnknownOption = "unbekannte Option";
inline constexpr std::string_view TooManyFolders = "mehr als zwei Ordner angegeben, zu viel ist";
inline constexpr std::string_view HelpHint = "Vellum --help zeigt, was geht";
// A folder of the command line that the window cannot pick; %1 is its path.
inline constexpr std::string_view FolderNotFound = "Der Ordner „%1“ ist nicht zu finden.";
inline constexpr std::string_view NotAFolder = "„%1“ ist kein Ordner.";
// The message of a failure that carries no text of its own.
inline constexpr std::string_view UnknownError = "Unbekannter Fehler";
}  // namespace Texts

// A message as the user reads it: with a full stop appended when its last
// character comes after the full stop in character order (a letter or a
// digit does; so does any character beyond ASCII).
inline std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

// Settings file: sections and keys, in the order they are written.
namespace IniKeys {
inline constexpr std::string_view PathSection = "Pfade";
inline constexpr std::string_view Quellpfad = "Quellpfad";
inline constexpr std::string_view Zielpfad = "Zielpfad";
inline constexpr std::string_view OptionSection = "Einstellungen";
inline constexpr std::string_view Unterverzeichnisse = "Unterverzeichnisse";
inline constexpr std::string_view Suchmethode = "Suchmethode";
inline constexpr std::string_view Logfile = "Logfile";
inline constexpr std::string_view Blocksize = "Blocksize";
}  // namespace IniKeys
