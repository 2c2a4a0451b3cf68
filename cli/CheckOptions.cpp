#include "CheckOptions.h"

#include <getopt.h>

#include <string_view>

#include "Outcome.h"

namespace {

enum TOptionId : int {
    oiNoSubfolders = 256,
    oiContents,
    oiLog,
    oiLogErrors,
    oiLogAll,
    oiQuiet,
    oiVerbose,
    oiHelp,
    oiVersion,
};

const option LongOptions[] = {
    {"no-subfolders", no_argument, nullptr, oiNoSubfolders},
    {"contents", no_argument, nullptr, oiContents},
    {"log", required_argument, nullptr, oiLog},
    {"log-errors", no_argument, nullptr, oiLogErrors},
    {"log-all", no_argument, nullptr, oiLogAll},
    {"quiet", no_argument, nullptr, oiQuiet},
    {"verbose", no_argument, nullptr, oiVerbose},
    {"help", no_argument, nullptr, oiHelp},
    {"version", no_argument, nullptr, oiVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

TCheckOptions ParseCheckOptions(int argc, char** argv) {
    TCheckOptions options;
    std::optional<LogMode> mode;
    optind = 1;
    for (;;) {
        const int id = getopt_long(argc, argv, "", LongOptions, nullptr);
        if (id == -1) break;
        switch (id) {
            case oiNoSubfolders:
                options.Subfolders = false;
                break;
            case oiContents:
                options.Contents = true;
                break;
            case oiLog:
                options.LogPath = optarg;
                break;
            case oiLogErrors:
                mode = LogErrors;
                break;
            case oiLogAll:
                mode = LogAll;
                break;
            case oiQuiet:
                options.Report = TCheckOptions::rpNothing;
                break;
            case oiVerbose:
                options.Report = TCheckOptions::rpAll;
                break;
            case oiHelp:
                options.Action = TCheckOptions::caHelp;
                return options;
            case oiVersion:
                options.Action = TCheckOptions::caVersion;
                return options;
            default:
                throw TUsageError(std::string());  // getopt has said what is wrong
        }
    }
    if (mode && !options.LogPath)
        throw TUsageError("--log-errors und --log-all brauchen --log DATEI");
    if (options.LogPath) {
        if (options.LogPath->empty()) throw TUsageError("--log braucht einen Dateinamen");
        options.Mode = mode.value_or(LogErrors);
    }
    const int operands = argc - optind;
    if (operands < 2) throw TUsageError(operands == 0 ? "QUELLE und ZIEL fehlen" : "ZIEL fehlt");
    if (operands > 2) throw TUsageError("zu viele Argumente: " + std::string(argv[optind + 2]));
    options.Source = argv[optind];
    options.Target = argv[optind + 1];
    return options;
}

std::string UsageText() {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal
    // plus a string in optimised builds.
    const auto quoted = [](std::string_view text) {
        std::string result(1, '"');
        result += text;
        result += '"';
        return result;
    };
    return R"(Aufruf: vellum-check [OPTION]... QUELLE ZIEL
Prüft jede Datei unter QUELLE gegen die Datei an derselben Stelle unter ZIEL:
ist sie da, stimmen Änderungszeit und Größe und, auf Wunsch, der Inhalt?
Geprüft, gezählt und protokolliert wird genau wie im Fenster von Vellum.

      --no-subfolders  nur die Dateien direkt in QUELLE prüfen
      --contents       auch die Inhalte vergleichen
      --log DATEI      ein Logfile schreiben, im Format des Fensters (CR LF);
                       ohne --log-all wie mit --log-errors
      --log-errors     ins Logfile nur die Dateien mit Problemen
      --log-all        ins Logfile alle Dateien
      --verbose        alle Dateien auf die Standardausgabe, nicht nur die
                       mit Problemen
      --quiet          nichts auf die Standardausgabe, keine Zusammenfassung
                       und keine Fortschrittsanzeige; Fehler werden gemeldet
      --help           diese Hilfe zeigen und beenden
      --version        die Version zeigen und beenden

Jede gemeldete Datei gibt zwei Zeilen auf der Standardausgabe, wie im Logfile:
die Zeile der Quelldatei, dann ihr Ergebnis ()" +
           quoted(ResultPrefix::NotFound) + ", " + quoted(ResultPrefix::Different) + ",\n" +
           quoted(ResultPrefix::NotOpened) +
           R"( oder, mit --verbose, die Zeile der übereinstimmenden Datei).
Konnte eine Datei nicht gelesen werden (Zeile )" +
           quoted(ResultPrefix::NotOpened) + R"(), folgt auf der
Standardfehlerausgabe eine Zeile "vellum-check: PFAD: GRUND" mit der Datei oder
dem Verzeichnis, das nicht zu lesen war, und dem Grund des Systems. Ein
Verzeichnis unter QUELLE, das nicht gelesen werden kann, bekommt ein
Zeilenpaar wie eine solche Datei ("PFAD, ?, ?" und )" +
           quoted(ResultPrefix::NotOpened) + R"(), und auf der
Standardfehlerausgabe steht, auch mit --quiet, "vellum-check: Verzeichnis PFAD
kann nicht gelesen werden: GRUND"; die Prüfung geht weiter.
Die sieben Zähler folgen am Ende auf der Standardfehlerausgabe; ist diese ein
Terminal, zeigt sie während der Prüfung eine Fortschrittszeile.
Strg-C bricht die Prüfung ab wie der Knopf "Vergleich abbrechen"; das Logfile
wird vollständig geschlossen.

Exit-Status: 0, wenn alle Dateien übereinstimmen; 1, wenn eine Datei ein
Problem hat; 2 bei Schwierigkeiten (falsche Optionen, QUELLE gleich ZIEL, ein
Verzeichnis nicht lesbar, Logfile oder Standardausgabe nicht schreibbar);
130 nach Strg-C (SIGINT), 143 nach SIGTERM.
)";
}
