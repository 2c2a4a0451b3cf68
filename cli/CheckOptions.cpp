#include "CheckOptions.h"

#include <getopt.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "NameKey.h"
#include "Outcome.h"

namespace {

enum TOptionId : int {
    oiNoSubfolders = 256,
    oiContents,
    oiLog,
    oiLogErrors,
    oiLogAll,
    oiVersion,
    oiModifyWindow,
    oiHourShift,
    oiJson,
    oiWriteManifest,
    oiVerifyManifest,
    oiManifestHash,
    oiBoth,
    oiDotFolders,
    oiExclude,
    oiExcludeFrom,
    oiMatchNames,
};

const option LongOptions[] = {
    {"no-subfolders", no_argument, nullptr, oiNoSubfolders},
    {"contents", no_argument, nullptr, oiContents},
    {"log", required_argument, nullptr, oiLog},
    {"log-errors", no_argument, nullptr, oiLogErrors},
    {"log-all", no_argument, nullptr, oiLogAll},
    {"both", no_argument, nullptr, oiBoth},
    {"dot-folders", no_argument, nullptr, oiDotFolders},
    {"exclude", required_argument, nullptr, oiExclude},
    {"exclude-from", required_argument, nullptr, oiExcludeFrom},
    {"match-names", required_argument, nullptr, oiMatchNames},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, oiVersion},
    {"modify-window", required_argument, nullptr, oiModifyWindow},
    {"hour-shift", required_argument, nullptr, oiHourShift},
    {"json", no_argument, nullptr, oiJson},
    {"write-manifest", required_argument, nullptr, oiWriteManifest},
    {"verify-manifest", required_argument, nullptr, oiVerifyManifest},
    {"manifest-hash", required_argument, nullptr, oiManifestHash},
    {nullptr, 0, nullptr, 0},
};

// getopt names the program in its complaints by argv[0], which is the whole
// path the program was started by.
constexpr char ProgramName[] = "vellum-check";

// Reads digits as a whole number up to most; false for anything else, also
// for a number that would not fit (no overflow, whatever its length).
bool ReadWhole(std::string_view text, int64_t most, int64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > most) return false;
    }
    return true;
}

// SECONDS of --modify-window: a whole number or a decimal fraction with a
// point or, as Germans write it, a comma, to the nanosecond ("2", "0.5",
// "1,25"); in nanoseconds.
int64_t ModifyWindowOf(std::string_view text) {
    const std::string_view problem = "--modify-window braucht eine Zahl von Sekunden von 0 bis ";
    const auto refuse = [&] {
        std::string why(problem);
        why += std::to_string(TTimeRule::MostWindowSeconds);
        why += ", nicht »";
        why += text;
        why += "«";
        return TUsageError(why);
    };
    const std::size_t point = text.find_first_of(".,");
    int64_t seconds = 0;
    // ".5" is half a second as "0.5" is; "." alone is nothing.
    const std::string_view whole = text.substr(0, point);
    if (!(whole.empty() && point == 0 && text.size() > 1) &&
        !ReadWhole(whole, TTimeRule::MostWindowSeconds, seconds))
        throw refuse();
    int64_t ns = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        if (fraction.empty() || fraction.size() > 9) throw refuse();
        if (!ReadWhole(fraction, 999'999'999, ns)) throw refuse();
        for (std::size_t digits = fraction.size(); digits < 9; ++digits) ns *= 10;
    }
    return seconds * 1'000'000'000 + ns;
}

int HourShiftOf(std::string_view text) {
    int64_t hours = 0;
    if (!ReadWhole(text, TTimeRule::MostHourShift, hours)) {
        std::string why = "--hour-shift braucht eine ganze Zahl von Stunden von 0 bis ";
        why += std::to_string(TTimeRule::MostHourShift);
        why += ", nicht »";
        why += text;
        why += "«";
        throw TUsageError(why);
    }
    return int(hours);
}

// The operands and the options that go with a manifest.
void ManifestOperands(TCheckOptions& options, int operands, char** args) {
    const auto& manifest = options.WriteManifest ? options.WriteManifest : options.VerifyManifest;
    const std::string option = options.WriteManifest ? "--write-manifest" : "--verify-manifest";
    if (options.WriteManifest && options.VerifyManifest)
        throw TUsageError("--write-manifest und --verify-manifest schließen einander aus");
    if (manifest->empty()) throw TUsageError(option + " braucht einen Dateinamen");
    // Neither a verification nor a manifest of one folder compares times.
    const bool timeRule = options.Times.WindowNs || options.Times.HourShift != 0;
    if (options.VerifyManifest) {
        if (options.Contents || options.LogPath || !options.Subfolders)
            throw TUsageError(
                "--verify-manifest geht nicht mit --contents, --log oder --no-subfolders");
        if (timeRule)
            throw TUsageError("--modify-window und --hour-shift gehen nicht mit --verify-manifest");
        // A manifest names its files by their exact bytes.
        if (options.MatchNames) throw TUsageError("--match-names geht nicht mit --verify-manifest");
        if (operands < 1) throw TUsageError("ZIEL fehlt");
        if (operands > 1) throw TUsageError("zu viele Argumente: " + std::string(args[1]));
        options.Action = TCheckOptions::caVerify;
        options.Target = args[0];
        return;
    }
    // With a comparison the bytes are hashed as the content check reads
    // them; without one, they are never read.
    if (operands == 1 && !options.Contents) {
        if (options.LogPath) throw TUsageError("--log braucht QUELLE und ZIEL");
        // Such a run reports nothing on standard output, only its failures.
        if (options.Json)
            throw TUsageError("--json braucht QUELLE und ZIEL oder --verify-manifest");
        if (timeRule)
            throw TUsageError("--modify-window und --hour-shift brauchen QUELLE und ZIEL");
        if (options.Both || options.MatchNames)
            throw TUsageError("--both und --match-names brauchen QUELLE und ZIEL");
        options.Action = TCheckOptions::caRecord;
        options.Source = args[0];
        return;
    }
    if (operands < 1) throw TUsageError("QUELLE fehlt");
    if (operands < 2) throw TUsageError("ZIEL fehlt");
    if (operands > 2) throw TUsageError("zu viele Argumente: " + std::string(args[2]));
    if (!options.Contents)
        throw TUsageError("--write-manifest mit QUELLE und ZIEL braucht --contents");
    options.Source = args[0];
    options.Target = args[1];
}

// "case", "nfc" or both, separated by a comma.
uint8_t NameRules(std::string_view list) {
    uint8_t rules = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string_view word = list.substr(start, end - start);
        if (word == "case")
            rules |= nmCase;
        else if (word == "nfc")
            rules |= nmNfc;
        else
            throw TUsageError("--match-names: unbekannte Regel \"" + std::string(word) +
                              "\" (case, nfc)");
        if (end == list.size()) return rules;
        start = end + 1;
    }
}

}  // namespace

TCheckOptions ParseCheckOptions(int argc, char** argv) {
    TCheckOptions options;
    std::optional<LogMode> mode;
    bool quiet = false;
    bool verbose = false;
    bool hashChosen = false;
    std::vector<char*> args(argv, argv + argc);
    if (argc > 0) args[0] = const_cast<char*>(ProgramName);
    args.push_back(nullptr);
    optind = 1;
    for (;;) {
        const int id = getopt_long(argc, args.data(), "hqv", LongOptions, nullptr);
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
            case oiBoth:
                options.Both = true;
                break;
            case oiDotFolders:
                options.DotFolders = true;
                break;
            case oiExclude:
                // An empty pattern would match nothing; said rather than ignored.
                if (std::string_view(optarg).find_first_not_of('/') == std::string_view::npos)
                    throw TUsageError("--exclude braucht ein Muster");
                options.Excludes.emplace_back(optarg);
                break;
            case oiExcludeFrom:
                if (*optarg == '\0') throw TUsageError("--exclude-from braucht einen Dateinamen");
                options.ExcludeFiles.emplace_back(optarg);
                break;
            case oiMatchNames:
                options.MatchNames = NameRules(optarg);
                break;
            case 'q':
                quiet = true;
                options.Report = TCheckOptions::rpNothing;
                break;
            case 'v':
                verbose = true;
                options.Report = TCheckOptions::rpAll;
                break;
            case oiWriteManifest:
                options.WriteManifest = optarg;
                break;
            case oiVerifyManifest:
                options.VerifyManifest = optarg;
                break;
            case oiManifestHash:
                if (std::string_view(optarg) == "blake2b")
                    options.ManifestDigest = dkBlake2b512;
                else if (std::string_view(optarg) != "sha256")
                    throw TUsageError("--manifest-hash kennt sha256 und blake2b, nicht " +
                                      std::string(optarg));
                hashChosen = true;
                break;
            case 'h':
                options.Action = TCheckOptions::caHelp;
                return options;
            case oiVersion:
                options.Action = TCheckOptions::caVersion;
                return options;
            case oiModifyWindow:
                options.Times.WindowNs = ModifyWindowOf(optarg);
                break;
            case oiHourShift:
                options.Times.HourShift = HourShiftOf(optarg);
                break;
            case oiJson:
                options.Json = true;
                break;
            default:
                throw TUsageError(std::string());  // getopt has said what is wrong
        }
    }
    // Whichever came last would win silently, and either reading of the
    // other is a surprise: nothing on screen for a user who asked for
    // everything, or everything in a cron mail meant to stay empty.
    if (quiet && verbose) throw TUsageError("--quiet und --verbose schließen einander aus");
    if (mode && !options.LogPath)
        throw TUsageError("--log-errors und --log-all brauchen --log DATEI");
    if (options.LogPath) {
        if (options.LogPath->empty()) throw TUsageError("--log braucht einen Dateinamen");
        options.Mode = mode.value_or(LogErrors);
    }
    // A verified manifest's algorithm is read from its lines.
    if (hashChosen && !options.WriteManifest)
        throw TUsageError("--manifest-hash braucht --write-manifest DATEI");
    const int operands = argc - optind;
    if (options.WriteManifest || options.VerifyManifest) {
        ManifestOperands(options, operands, args.data() + optind);
        return options;
    }
    if (operands < 2) throw TUsageError(operands == 0 ? "QUELLE und ZIEL fehlen" : "ZIEL fehlt");
    // getopt has moved the operands behind the options in args, not in argv.
    if (operands > 2) throw TUsageError("zu viele Argumente: " + std::string(args[optind + 2]));
    options.Source = args[optind];
    options.Target = args[optind + 1];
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
  oder:  vellum-check --contents --write-manifest DATEI [OPTION]... QUELLE ZIEL
  oder:  vellum-check --write-manifest DATEI [OPTION]... QUELLE
  oder:  vellum-check --verify-manifest DATEI [OPTION]... ZIEL
Prüft jede Datei unter QUELLE gegen die Datei an derselben Stelle unter ZIEL:
ist sie da, stimmen Änderungszeit und Größe und, auf Wunsch, der Inhalt?
Geprüft, gezählt und protokolliert wird genau wie im Fenster von Vellum.

      --no-subfolders  nur die Dateien direkt in QUELLE prüfen
      --contents       auch die Inhalte vergleichen
      --modify-window SEKUNDEN
                       Änderungszeiten, die höchstens so viele Sekunden
                       auseinanderliegen, stimmen überein (auf die
                       Nanosekunde; Bruchteile wie 0.5 erlaubt, 0 bis
                       999999999); ohne die Option stimmen sie überein,
                       wenn sie im selben 2-Sekunden-Schritt liegen
      --hour-shift N   auch Zeiten, die um genau 1 bis N volle Stunden
                       (0 bis 24) abweichen, stimmen überein, nach obiger
                       Regel: Kopien auf FAT/exFAT nach der Umstellung
                       auf Sommer- oder Winterzeit
      --log DATEI      ein Logfile schreiben, im Format des Fensters (CR LF);
                       ohne --log-all wie mit --log-errors
      --log-errors     ins Logfile nur die Dateien mit Problemen
      --log-all        ins Logfile alle Dateien
      --both           auch in der anderen Richtung prüfen: was es nur unter
                       ZIEL gibt (Dateien; Verzeichnisse einmal, nicht
                       durchsucht), und jedes Verzeichnis unter QUELLE, das
                       unter ZIEL fehlt (einmal, auch ein leeres)
      --dot-folders    auch Verzeichnisse durchsuchen, deren Name mit einem
                       Punkt beginnt
      --exclude MUSTER was MUSTER trifft, auf beiden Seiten auslassen (nicht
                       geprüft, nicht gezählt); mehrfach möglich
      --exclude-from DATEI
                       die Muster aus DATEI, eines je Zeile (leere Zeilen und
                       solche mit "#" oder ";" am Anfang zählen nicht)
      --match-names=REGELN
                       fehlt der genaue Name unter ZIEL, gilt ein Name als
                       Gegenstück, der nach den REGELN gleich ist: "case"
                       (Groß- und Kleinschreibung), "nfc" (Unicode-Normalform,
                       etwa von einem Mac), oder "case,nfc"
  -v, --verbose        alle Dateien auf die Standardausgabe, nicht nur die
                       mit Problemen
  -q, --quiet          nichts auf die Standardausgabe, keine Zusammenfassung
                       und keine Fortschrittsanzeige; Fehler werden gemeldet;
                       nicht zusammen mit --verbose
      --json           die gemeldeten Dateien als JSON, ein Objekt je Zeile,
                       und zuletzt eine Zeile mit den Zählern (mit --quiet
                       nur diese); Felder siehe vellum-check(1)
      --write-manifest DATEI
                       mit --contents: die SHA-256-Prüfsumme jeder Datei, die
                       übereinstimmt, im Format von sha256sum in DATEI
                       schreiben (Pfade relativ zu QUELLE, also zu ZIEL);
                       gerechnet wird beim Lesen für den Inhaltsvergleich.
                       Ohne ZIEL: alle Dateien unter QUELLE aufnehmen.
                       DATEI entsteht erst am Ende, ganz oder gar nicht
                       (ein Gerät, eine Pipe oder ein Terminal dort wird
                       direkt beschrieben, ein Link bleibt ein Link);
                       nicht aufgenommene Dateien stehen auf der
                       Standardfehlerausgabe
      --manifest-hash NAME
                       mit --write-manifest: sha256 (Vorgabe, für sha256sum)
                       oder blake2b (BLAKE2b-512, für b2sum)
      --verify-manifest DATEI
                       jede in DATEI (von sha256sum, b2sum oder vellum-check)
                       genannte Datei unter ZIEL lesen und ihre Prüfsumme
                       vergleichen; fehlende, geänderte und nicht lesbare
                       Dateien werden gemeldet wie die Ergebnisse der Prüfung;
                       mit --both auch die Dateien unter ZIEL, die DATEI
                       nicht nennt
  -h, --help           diese Hilfe zeigen und beenden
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
Terminal, zeigt sie während der Prüfung eine Fortschrittszeile mit der Zahl
der Dateien und, mit --contents, den verglichenen Bytes je Sekunde.
Strg-C bricht die Prüfung ab wie der Knopf "Vergleich abbrechen"; das Logfile
wird vollständig geschlossen.

Unterverzeichnisse, deren Name mit einem Punkt beginnt, werden ohne
--dot-folders nicht durchsucht.

Muster (--exclude) gelten für den Pfad unter QUELLE bzw. ZIEL: "*" steht für
beliebig viele Zeichen außer "/", "?" für eines, "[...]" für eines aus der
Menge, "**" als ganzer Teil für beliebig viele Verzeichnisse ("a/**/b"; am
Ende für alles darunter). Ein Muster ohne "/" trifft den Namen in jeder Tiefe
("*.tmp"), eines mit "/" die letzten Teile des Pfads ("cache/alt"); ein "/"
am Anfang bindet es an QUELLE und ZIEL selbst ("/lost+found"), eines am Ende
lässt es nur Verzeichnisse treffen ("build/"). Ein ausgelassenes Verzeichnis
wird nicht durchsucht.

Mit --both folgen auf die Einträge eines Verzeichnisses (auch die seiner
Unterverzeichnisse), nach Namen (Bytes) sortiert, die Einträge, die es nur
unter ZIEL gibt: die Zeile ")" +
           std::string(NotInSource) + R"(PFAD" und das Ergebnis
")" + std::string(ResultPrefix::OnlyInTarget) +
           R"(PFAD, GRÖSSE, ZEIT" oder, für ein Verzeichnis,
")" + std::string(ResultPrefix::FolderOnlyInTarget) +
           R"(PFAD". Ein Verzeichnis unter QUELLE ohne Gegenstück
bekommt die Zeile "PFAD" und das Ergebnis ")" +
           std::string(ResultPrefix::FolderNotFound) + R"(PFAD";
seine Dateien folgen wie sonst. Mit --match-names zeigt das Ergebnis den Namen
des gefundenen Gegenstücks; träfen zwei Namen unter QUELLE dasselbe
Gegenstück, bekommen beide ")" +
           std::string(ResultPrefix::NameConflict) + R"(PFAD" und werden nicht
verglichen. Mit diesen Optionen folgen auf die sieben Zähler die Zähler
"Nur im Ziel:", "Verzeichnis nicht gefunden:" (--both) und
"Namenskonflikt:" (--match-names).

Exit-Status: 0, wenn alle Dateien übereinstimmen; 1, wenn eine Datei ein
Problem hat (mit --both auch: etwas nur unter ZIEL, ein fehlendes Verzeichnis;
mit --match-names ein Namenskonflikt); 2 bei Schwierigkeiten (falsche
Optionen, QUELLE und ZIEL derselbe Ordner, ein Verzeichnis oder eine Datei mit
Mustern nicht lesbar, Logfile oder Standardausgabe nicht schreibbar); 130 nach
Strg-C (SIGINT), 143 nach SIGTERM. Geht der Leser der Standardausgabe weg
(| head), endet vellum-check still durch SIGPIPE wie diff.
)";
}
