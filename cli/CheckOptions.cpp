/*
 * Turns vellum-check's command line into a TCheckOptions, driven by the one table Rows, which also
 * yields the options' part of --help and the data for the shell completion script.
 * ParseCheckOptions builds getopt_long's long and short options from the rows, runs each found
 * row's Take on the options and marks the row as given. It then checks the pairs that exclude or
 * need each other, chooses the kind of run (check, record or verify) from the manifest options and
 * the number of operands, checks every given row against that kind, and takes the operands. Every
 * refusal is thrown as a TUsageError; help, version and serve end the parse at once.
 */
#include "CheckOptions.h"

#include <getopt.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "DisplayText.h"
#include "NameKey.h"
#include "Outcome.h"

namespace {

// getopt names the program in its complaints by argv[0], which is the whole
// path the program was started by.
constexpr char ProgramName[] = "vellum-check";

// Reads digits as a whole number up to most; false for anything else, also
// for a number that would not fit (no overflow, whatever its length).
bool ReadWhole(std::string_view text, int64_t most, int64_t& value) {
    // An empty text is refused; value starts from zero before the digits are added in.
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        // Signs, spaces and separators are refused here; leading zeros are not, so "007" reads as
        // 7.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the next multiplication by ten always starts from a value
        // no larger than most; on false, value holds a partial number the callers never use.
        if (value > most) return false;
    }
    return true;
}

// SECONDS of --modify-window: a whole number or a decimal fraction with a
// point or, as Germans write it, a comma, to the nanosecond ("2", "0.5",
// "1,25"); in nanoseconds.
int64_t ModifyWindowOf(std::string_view text) {
    const std::string_view problem = "--modify-window braucht eine Zahl von Sekunden von 0 bis ";
    // Builds the error only when it is thrown, ending in the limit and the quoted text, as in "...
    // von 0 bis N, nicht \"abc\"".
    const auto refuse = [&] {
        std::string why(problem);
        why += std::to_string(TTimeRule::MostWindowSeconds);
        why += ", nicht ";
        why += Quoted(text);
        return TUsageError(why);
    };
    // The first point or comma splits the text; a second one lands in the fraction, where
    // ReadWhole refuses it. Without a separator, point is npos and whole below is the entire text.
    const std::size_t point = text.find_first_of(".,");
    int64_t seconds = 0;
    // ".5" is half a second as "0.5" is; "." alone is nothing.
    const std::string_view whole = text.substr(0, point);
    // An empty whole part passes only when the separator comes first and something follows it:
    // ".5" leaves seconds at 0, while "." and "" both reach ReadWhole with an empty text and are
    // refused.
    if (!(whole.empty() && point == 0 && text.size() > 1) &&
        !ReadWhole(whole, TTimeRule::MostWindowSeconds, seconds))
        throw refuse();
    int64_t ns = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        // "5." has an empty fraction and is refused; more than nine digits would be finer than a
        // nanosecond and are refused, not rounded.
        if (fraction.empty() || fraction.size() > 9) throw refuse();
        if (!ReadWhole(fraction, 999'999'999, ns)) throw refuse();
        // Pads the fraction to nine digits: for "1,25" the fraction "25" is multiplied by ten
        // seven times to 250'000'000 ns.
        for (std::size_t digits = fraction.size(); digits < 9; ++digits) ns *= 10;
    }
    // "1,25" thus gives 1'000'000'000 + 250'000'000 = 1'250'000'000 ns; "2" gives 2'000'000'000.
    return seconds * 1'000'000'000 + ns;
}

// Whole hours only, from 0 to TTimeRule::MostHourShift: "+1", "-1" and "1.5" are all refused by
// ReadWhole.
int HourShiftOf(std::string_view text) {
    int64_t hours = 0;
    if (!ReadWhole(text, TTimeRule::MostHourShift, hours)) {
        std::string why = "--hour-shift braucht eine ganze Zahl von Stunden von 0 bis ";
        why += std::to_string(TTimeRule::MostHourShift);
        why += ", nicht ";
        why += Quoted(text);
        throw TUsageError(why);
    }
    // The narrowing keeps the value, which ReadWhole has bounded by MostHourShift.
    return int(hours);
}

// "case", "nfc" or both, separated by a comma.
uint8_t NameRules(std::string_view list) {
    // Each word sets its bit, so "nfc,case" equals "case,nfc" and a repeated word changes nothing.
    uint8_t rules = 0;
    std::size_t start = 0;
    for (;;) {
        // Without a further comma, find gives npos and min clamps it to the end, so the last word
        // runs to the end of the text.
        const std::size_t end = std::min(list.find(',', start), list.size());
        // An empty word, as in "", "case," or ",nfc", matches neither rule and is refused as
        // unknown.
        const std::string_view word = list.substr(start, end - start);
        if (word == "case")
            rules |= nmCase;
        else if (word == "nfc")
            rules |= nmNfc;
        else
            throw TUsageError("--match-names: unbekannte Regel " + Quoted(word) + " (case, nfc)");
        // The word just read was the last one; otherwise reading goes on past the comma.
        if (end == list.size()) return rules;
        start = end + 1;
    }
}

// getopt's value for the option of row index; above every character, so
// that no long option reads as a short one.
constexpr int RowValue = 256;

// An option's name as the user writes it.
std::string Dashed(std::string_view longName) { return "--" + std::string(longName); }

void TakeManifestHash(TCheckOptions& options, const char* argument) {
    const std::string_view name = argument;
    // Only these exact lowercase names are taken; "SHA256" is refused.
    if (name == "blake2b")
        options.ManifestDigest = dkBlake2b512;
    else if (name == "sha256")
        options.ManifestDigest = dkSha256;
    else
        throw TUsageError("--manifest-hash kennt sha256 und blake2b, nicht " + Quoted(name));
}

void TakeExclude(TCheckOptions& options, const char* argument) {
    // An empty pattern would match nothing; said rather than ignored.
    if (std::string_view(argument).find_first_not_of('/') == std::string_view::npos)
        throw TUsageError("--exclude braucht ein Muster");
    // Each --exclude appends its pattern, so repeated options keep all of them in the order given.
    options.Excludes.emplace_back(argument);
}

// The order is that of --help: what is checked, the log, the walk rules,
// the output, the manifests, then help and version.
const TOptionRow Rows[] = {
    {.Long = "no-subfolders",
     .Runs = rkCheck | rkRecord,
     .Help = "nur die Dateien direkt in QUELLE prüfen",
     .Take = [](TCheckOptions& o, const char*) { o.Subfolders = false; }},
    {.Long = "contents",
     .Runs = rkCheck,
     .Help = "auch die Inhalte vergleichen",
     .Take = [](TCheckOptions& o, const char*) { o.Contents = true; }},
    {.Long = "modify-window",
     .Value = "SEKUNDEN",
     .Completion = cpFree,
     .Runs = rkCheck,
     .Help = "Änderungszeiten, die höchstens so viele Sekunden\n"
             "auseinanderliegen, stimmen überein (auf die\n"
             "Nanosekunde; Bruchteile wie 0.5 erlaubt, 0 bis\n"
             "999999999); ohne die Option stimmen sie überein,\n"
             "wenn sie im selben 2-Sekunden-Schritt liegen",
     .Take = [](TCheckOptions& o, const char* a) { o.Times.WindowNs = ModifyWindowOf(a); }},
    {.Long = "hour-shift",
     .Value = "N",
     .Completion = cpFree,
     .Runs = rkCheck,
     .Help = "auch Zeiten, die um genau 1 bis N volle Stunden\n"
             "(0 bis 24) abweichen, stimmen überein, nach obiger\n"
             "Regel: Kopien auf FAT/exFAT nach der Umstellung\n"
             "auf Sommer- oder Winterzeit",
     .Take = [](TCheckOptions& o, const char* a) { o.Times.HourShift = HourShiftOf(a); }},
    {.Long = "log",
     .Value = "DATEI",
     .Completion = cpFile,
     .Runs = rkCheck,
     .Help = "ein Logfile schreiben, im Format des Fensters (CR LF);\n"
             "ohne --log-all wie mit --log-errors",
     .Take = [](TCheckOptions& o, const char* a) { o.LogPath = a; }},
    {.Long = "log-errors",
     .Runs = rkCheck,
     .Needs = "log",
     .Help = "ins Logfile nur die Dateien mit Problemen",
     .Take = [](TCheckOptions& o, const char*) { o.Mode = LogErrors; }},
    {.Long = "log-all",
     .Runs = rkCheck,
     .Needs = "log",
     .Help = "ins Logfile alle Dateien",
     .Take = [](TCheckOptions& o, const char*) { o.Mode = LogAll; }},
    {.Long = "both",
     .Runs = rkCheck | rkVerify,
     .Help = "auch in der anderen Richtung prüfen: was es nur unter\n"
             "ZIEL gibt (Dateien; Verzeichnisse einmal, nicht\n"
             "durchsucht), und jedes Verzeichnis unter QUELLE, das\n"
             "unter ZIEL fehlt (einmal, auch ein leeres)",
     .Take = [](TCheckOptions& o, const char*) { o.Both = true; }},
    {.Long = "dot-folders",
     .Help = "auch Verzeichnisse durchsuchen, deren Name mit einem\n"
             "Punkt beginnt",
     .Take = [](TCheckOptions& o, const char*) { o.DotFolders = true; }},
    {.Long = "exclude",
     .Value = "MUSTER",
     .Completion = cpFree,
     .Help = "was MUSTER trifft, auf beiden Seiten auslassen (nicht\n"
             "geprüft, nicht gezählt); mehrfach möglich",
     .Take = TakeExclude},
    {.Long = "exclude-from",
     .Value = "DATEI",
     .Completion = cpFile,
     .Help = "die Muster aus DATEI, eines je Zeile (leere Zeilen und\n"
             "solche mit \"#\" oder \";\" am Anfang zählen nicht)",
     .Take = [](TCheckOptions& o, const char* a) { o.ExcludeFiles.emplace_back(a); }},
    {.Long = "match-names",
     .Value = "REGELN",
     .Joined = true,
     .Completion = cpWords,
     .Words = "case nfc case,nfc",
     .Runs = rkCheck,
     .Help = "fehlt der genaue Name unter ZIEL, gilt ein Name als\n"
             "Gegenstück, der nach den REGELN gleich ist: \"case\"\n"
             "(Groß- und Kleinschreibung), \"nfc\" (Unicode-Normalform,\n"
             "etwa von einem Mac), oder \"case,nfc\"",
     .Take = [](TCheckOptions& o, const char* a) { o.MatchNames = NameRules(a); }},
    {.Long = "verbose",
     .Short = 'v',
     .Help = "alle Dateien auf die Standardausgabe, nicht nur die\n"
             "mit Problemen",
     .Take = [](TCheckOptions& o, const char*) { o.Report = TCheckOptions::rpAll; }},
    // Whichever came last would win silently, and either reading of the
    // other is a surprise: nothing on screen for a user who asked for
    // everything, or everything in a cron mail meant to stay empty.
    {.Long = "quiet",
     .Short = 'q',
     .Excludes = "verbose",
     .Help = "nichts auf die Standardausgabe, keine Zusammenfassung\n"
             "und keine Fortschrittsanzeige; Fehler werden gemeldet;\n"
             "nicht zusammen mit --verbose",
     .Take = [](TCheckOptions& o, const char*) { o.Report = TCheckOptions::rpNothing; }},
    // A manifest of one folder reports nothing on standard output, only its
    // failures.
    {.Long = "json",
     .Runs = rkCheck | rkVerify,
     .Help = "die gemeldeten Dateien als JSON, ein Objekt je Zeile,\n"
             "und zuletzt eine Zeile mit den Zählern (mit --quiet\n"
             "nur diese); Felder siehe vellum-check(1)",
     .Take = [](TCheckOptions& o, const char*) { o.Json = true; }},
    {.Long = "write-manifest",
     .Value = "DATEI",
     .Completion = cpFile,
     .Runs = rkCheck | rkRecord,
     .Excludes = "verify-manifest",
     .Help = "mit --contents: die SHA-256-Prüfsumme jeder Datei, die\n"
             "übereinstimmt, im Format von sha256sum in DATEI\n"
             "schreiben (Pfade relativ zu QUELLE, also zu ZIEL);\n"
             "gerechnet wird beim Lesen für den Inhaltsvergleich.\n"
             "Ohne ZIEL: alle Dateien unter QUELLE aufnehmen.\n"
             "DATEI entsteht erst am Ende, ganz oder gar nicht\n"
             "(ein Gerät, eine Pipe oder ein Terminal dort wird\n"
             "direkt beschrieben, ein Link bleibt ein Link);\n"
             "nicht aufgenommene Dateien stehen auf der\n"
             "Standardfehlerausgabe",
     .Take = [](TCheckOptions& o, const char* a) { o.WriteManifest = a; }},
    // A verified manifest's algorithm is read from its lines.
    {.Long = "manifest-hash",
     .Value = "NAME",
     .Completion = cpWords,
     .Words = "sha256 blake2b",
     .Runs = rkCheck | rkRecord,
     .Needs = "write-manifest",
     .Help = "mit --write-manifest: sha256 (Vorgabe, für sha256sum)\n"
             "oder blake2b (BLAKE2b-512, für b2sum)",
     .Take = TakeManifestHash},
    {.Long = "verify-manifest",
     .Value = "DATEI",
     .Completion = cpFile,
     .Runs = rkVerify,
     .Help = "jede in DATEI (von sha256sum, b2sum oder vellum-check)\n"
             "genannte Datei unter ZIEL lesen und ihre Prüfsumme\n"
             "vergleichen; fehlende, geänderte und nicht lesbare\n"
             "Dateien werden gemeldet wie die Ergebnisse der Prüfung;\n"
             "mit --both auch die Dateien unter ZIEL, die DATEI\n"
             "nicht nennt",
     .Take = [](TCheckOptions& o, const char* a) { o.VerifyManifest = a; }},
    {.Long = "rsh",
     .Short = 'e',
     .Value = "BEFEHL",
     .Joined = true,
     .Completion = cpFree,
     .Runs = rkCheck | rkVerify,
     .Help = "liegt ZIEL auf einem anderen Rechner\n"
             "([BENUTZER@]RECHNER:PFAD), diesen Befehl statt \"ssh\"\n"
             "nehmen, um dort vellum-check zu starten (mit seinen\n"
             "Optionen, etwa \"ssh -p 2222\"); nur Namen, Zeiten und\n"
             "Prüfsummen gehen über die Leitung, siehe vellum-check(1)",
     .Take =
         [](TCheckOptions& o, const char* a) {
             // A command made of spaces, tabs and newlines alone counts as empty.
             if (std::string_view(a).find_first_not_of(" \t\n") == std::string_view::npos)
                 throw TUsageError("--rsh braucht einen Befehl");
             o.Rsh = a;
         }},
    {.Long = "remote-program",
     .Value = "PFAD",
     .Joined = true,
     .Completion = cpFree,
     .Runs = rkCheck | rkVerify,
     .Help = "vellum-check auf dem anderen Rechner, wenn es dort\n"
             "nicht im PATH liegt",
     .Take =
         [](TCheckOptions& o, const char* a) {
             // Only an empty path is refused; unlike --rsh, blanks are kept as they stand.
             if (*a == '\0') throw TUsageError("--remote-program braucht einen Pfad");
             o.RemoteProgram = a;
         }},
    {.Long = "serve",
     .Help = "die Gegenseite einer Prüfung über ssh sein (startet\n"
             "vellum-check selbst auf dem anderen Rechner)",
     .Take = [](TCheckOptions& o, const char*) { o.Action = TCheckOptions::caServe; }},
    {.Long = "help",
     .Short = 'h',
     .Help = "diese Hilfe zeigen und beenden",
     .Take = [](TCheckOptions& o, const char*) { o.Action = TCheckOptions::caHelp; }},
    {.Long = "version",
     .Help = "die Version zeigen und beenden",
     .Take = [](TCheckOptions& o, const char*) { o.Action = TCheckOptions::caVersion; }},
};

// A linear search over the table by long name; null when no row is called so.
const TOptionRow* RowNamed(std::string_view longName) {
    for (const TOptionRow& row : Rows)
        if (row.Long == longName) return &row;
    return nullptr;
}

// An option given with another it does not go with, or without one it needs.
void CheckPairs(const std::vector<bool>& given) {
    // Turns a name into its row's index by pointer difference into Rows; a name the table lacks
    // counts as not given.
    const auto isGiven = [&](std::string_view longName) {
        const TOptionRow* other = RowNamed(longName);
        return other && given[std::size_t(other - Rows)];
    };
    for (std::size_t i = 0; i < std::size(Rows); ++i) {
        if (!given[i]) continue;
        const TOptionRow& row = Rows[i];
        // Only the row that carries Excludes reports the clash, and rows are checked in table
        // order, so "--quiet und --verbose" is named with --quiet first whichever came first on
        // the line.
        if (!row.Excludes.empty() && isGiven(row.Excludes)) {
            throw TUsageError(Dashed(row.Long) + " und " + Dashed(row.Excludes) +
                              " schließen einander aus");
        }
        if (!row.Needs.empty() && !isGiven(row.Needs)) {
            // Needs has to name a row of the table, as "log" and "write-manifest" do, since the
            // row found is used without a test.
            const TOptionRow& other = *RowNamed(row.Needs);
            std::string why = Dashed(row.Long) + " braucht " + Dashed(other.Long);
            // The needed option's argument is shown as --help writes it, as in "--log-errors
            // braucht --log DATEI".
            if (!other.Value.empty()) why += (other.Joined ? "=" : " ") + std::string(other.Value);
            throw TUsageError(why);
        }
    }
}

// An option given for a kind of run it does not go with.
void CheckRunKind(const std::vector<bool>& given, TRunKind kind) {
    for (std::size_t i = 0; i < std::size(Rows); ++i) {
        const TOptionRow& row = Rows[i];
        // Runs is a set of kind bits; a given row passes when its set holds the run's kind.
        if (!given[i] || (row.Runs & kind)) continue;
        std::string why = Dashed(row.Long);
        // The message says what would make the option fit: a verify run cannot take it, a record
        // run lacks ZIEL, and a check run lacks the manifest option the row goes with.
        if (kind == rkVerify)
            why += " geht nicht mit --verify-manifest";
        else if (kind == rkRecord)
            why += row.Runs & rkVerify ? " braucht QUELLE und ZIEL oder --verify-manifest"
                                       : " braucht QUELLE und ZIEL";
        else
            why += row.Runs & rkVerify ? " braucht --verify-manifest DATEI ZIEL"
                                       : " braucht --write-manifest DATEI QUELLE";
        throw TUsageError(why);
    }
}

// The operands the kind of run asks for.
void TakeOperands(TCheckOptions& options, TRunKind kind, int operands, char** args) {
    // A check takes QUELLE and ZIEL; a record run takes QUELLE alone and a verify run ZIEL alone.
    const int wanted = kind == rkCheck ? 2 : 1;
    if (operands < wanted) {
        // Both names are missing together only for a plain check; with --write-manifest and no
        // operand, the message below is "QUELLE fehlt", and with one operand in a check it is
        // "ZIEL fehlt".
        if (kind == rkCheck && operands == 0 && !options.WriteManifest)
            throw TUsageError("QUELLE und ZIEL fehlen");
        throw TUsageError(kind == rkVerify || operands == 1 ? "ZIEL fehlt" : "QUELLE fehlt");
    }
    // args[wanted] is the first surplus operand, which the message quotes.
    if (operands > wanted) throw TUsageError("zu viele Argumente: " + Quoted(args[wanted]));
    if (kind == rkVerify) {
        options.Action = TCheckOptions::caVerify;
        options.Target = args[0];
    } else if (kind == rkRecord) {
        options.Action = TCheckOptions::caRecord;
        options.Source = args[0];
    } else {
        options.Source = args[0];
        options.Target = args[1];
    }
}

// The first column of --help: the option's names and its argument.
std::string HelpLabel(const TOptionRow& row) {
    // "  -v, " is six characters, as are the six spaces for a row without a short form, so every
    // long name starts in the same column: "  -v, --verbose", "      --contents".
    std::string label = row.Short ? std::string("  -") + row.Short + ", " : std::string(6, ' ');
    label += Dashed(row.Long);
    // A Joined option is shown with "=" ("--match-names=REGELN"), the others with a space ("--log
    // DATEI").
    if (!row.Value.empty()) label += (row.Joined ? "=" : " ") + std::string(row.Value);
    return label;
}

// The options' part of --help: the label, then the lines of help in a
// column of their own, below the label when it is too long for the column.
std::string OptionsHelp() {
    constexpr std::size_t Column = 23;
    std::string text;
    for (const TOptionRow& row : Rows) {
        std::string label = HelpLabel(row);
        text += label;
        // The label and at least one space must fit in 23 columns: "      --write-manifest DATEI"
        // has 28 characters, so its help starts on the next line after 23 spaces, while "
        // --contents" (16) is padded with 7.
        if (label.size() + 1 > Column) {
            text += '\n';
            text.append(Column, ' ');
        } else {
            text.append(Column - label.size(), ' ');
        }
        // Each newline inside Help is followed by the indent, so every continuation line stays in
        // the column; the newline after the loop ends the last one.
        for (const char c : row.Help) {
            text += c;
            if (c == '\n') text.append(Column, ' ');
        }
        text += '\n';
    }
    return text;
}

}  // namespace

// Rows has static storage, so the span stays valid for the whole program.
std::span<const TOptionRow> CheckOptionRows() { return Rows; }

TCheckOptions ParseCheckOptions(int argc, char** argv) {
    std::vector<option> longOptions;
    std::string shortOptions;
    for (std::size_t i = 0; i < std::size(Rows); ++i) {
        const TOptionRow& row = Rows[i];
        // A row with a Value takes a required argument, both as a long and as a short option.
        const int argument = row.Value.empty() ? no_argument : required_argument;
        // The table lives as long as the program; getopt reads the names in place.
        longOptions.push_back({row.Long.data(), argument, nullptr, RowValue + int(i)});
        if (row.Short) {
            shortOptions += row.Short;
            // A ':' after a short letter makes getopt demand its argument, as for -e.
            if (argument == required_argument) shortOptions += ':';
        }
    }
    // getopt_long finds the end of the long options by this all-zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    TCheckOptions options;
    std::vector<bool> given(std::size(Rows), false);
    // getopt reorders the copy, not the caller's argv; the replaced program name and the closing
    // null pointer live only in the copy.
    std::vector<char*> args(argv, argv + argc);
    if (argc > 0) args[0] = const_cast<char*>(ProgramName);
    args.push_back(nullptr);
    // Scanning starts at args[1], behind the program name.
    optind = 1;
    for (;;) {
        const int id =
            getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (id == -1) break;
        // The index starts past the table and stays there for getopt's '?' or ':', which match no
        // row, so the error below is thrown.
        std::size_t index = std::size(Rows);
        if (id >= RowValue)
            index = std::size_t(id - RowValue);
        else
            for (std::size_t i = 0; i < std::size(Rows); ++i)
                if (Rows[i].Short && Rows[i].Short == id) index = i;
        // getopt has said what is wrong.
        if (index >= std::size(Rows)) throw TUsageError(std::string());
        const TOptionRow& row = Rows[index];
        // A file option refuses an empty argument such as --log ""; flags have a null optarg and
        // are never refused here.
        if (row.Completion == cpFile && optarg && *optarg == '\0')
            throw TUsageError(Dashed(row.Long) + " braucht einen Dateinamen");
        // A repeated option runs its Take again: --exclude and --exclude-from append once more,
        // the others keep the last value.
        row.Take(options, optarg);
        // given feeds CheckPairs and CheckRunKind; an option given twice is simply marked again.
        given[index] = true;
        // Help and version are asked for whatever else the line holds.
        if (options.Action == TCheckOptions::caHelp || options.Action == TCheckOptions::caVersion)
            return options;
        // The far end of a check over ssh: nothing else of a command line
        // applies, and it says nothing on standard output but its frames.
        if (options.Action == TCheckOptions::caServe) {
            // An argc of 2 is the program name and --serve alone; "vellum-check -v --serve" and
            // "vellum-check --serve x" are both refused.
            if (argc != 2)
                throw TUsageError("--serve geht nur allein, ohne Optionen und Argumente");
            return options;
        }
    }
    CheckPairs(given);
    // --log without --log-errors or --log-all logs as --log-errors does, as its help says.
    if (options.LogPath && options.Mode == LogOff) options.Mode = LogErrors;

    // After the loop optind is the first operand, which getopt has moved behind all the options.
    const int operands = argc - optind;
    // With a comparison a manifest's bytes are hashed as the content check
    // reads them; without one, they are never read, and a manifest of
    // QUELLE alone is written.
    TRunKind kind = rkCheck;
    // --verify-manifest decides the kind first; "--write-manifest m QUELLE" without --contents is
    // a record run, while the same with two operands stays a check and is refused below.
    if (options.VerifyManifest)
        kind = rkVerify;
    else if (options.WriteManifest && operands == 1 && !options.Contents)
        kind = rkRecord;
    CheckRunKind(given, kind);
    // getopt has moved the operands behind the options in args, not in argv.
    TakeOperands(options, kind, operands, args.data() + optind);
    // A check writes hashes only from the bytes its content comparison reads, so it needs
    // --contents to have any.
    if (kind == rkCheck && options.WriteManifest && !options.Contents)
        throw TUsageError("--write-manifest mit QUELLE und ZIEL braucht --contents");
    return options;
}

std::string UsageText() {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal
    // plus a string in optimised builds.
    const auto quoted = [](std::string_view text) {
        // Wraps a result prefix in double quotes for the text below.
        std::string result(1, '"');
        result += text;
        result += '"';
        return result;
    };
    // The result prefixes and NotInSource are taken from the code that prints them, so --help
    // shows the lines as they appear; the options' part is built from the same table that the
    // parser reads.
    return R"(Aufruf: vellum-check [OPTION]... QUELLE ZIEL
  oder:  vellum-check [OPTION]... QUELLE [BENUTZER@]RECHNER:ZIEL
  oder:  vellum-check --contents --write-manifest DATEI [OPTION]... QUELLE ZIEL
  oder:  vellum-check --write-manifest DATEI [OPTION]... QUELLE
  oder:  vellum-check --verify-manifest DATEI [OPTION]... ZIEL
Prüft jede Datei unter QUELLE gegen die Datei an derselben Stelle unter ZIEL:
ist sie da, stimmen Änderungszeit und Größe und, auf Wunsch, der Inhalt?
Geprüft, gezählt und protokolliert wird genau wie im Fenster von Vellum.

)" + OptionsHelp() +
           R"(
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
Standardfehlerausgabe steht, auch mit --quiet, "vellum-check: Verzeichnis »PFAD«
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
wird nicht durchsucht. Ein "\" nimmt das nächste Zeichen, wie es ist, aber wie
bei rsync nur in einem Muster mit "*", "?" oder "["; ein Muster ohne sie ist
der Name, wie er dasteht ("back\slash"). Lassen die Muster keine Datei zu
prüfen übrig, sagt vellum-check das und endet mit dem Status 1.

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
mit --match-names ein Namenskonflikt; Muster, die keine Datei übrig lassen);
2 bei Schwierigkeiten (falsche Optionen, QUELLE und ZIEL derselbe Ordner, ein
Verzeichnis oder eine Datei mit Mustern nicht lesbar, Logfile, Manifest oder
Standardausgabe nicht schreibbar, auch über die Grenze von "ulimit -f"); 130
nach Strg-C (SIGINT), 143 nach SIGTERM. Geht der Leser der Standardausgabe weg
(| head), endet vellum-check still durch SIGPIPE wie diff.
)";
}

// Replaces the first "@OPTION_TABLE@\n" in the script with two lines of shell data, the list of
// options and an array mapping each option that takes an argument to its completion; a script
// without the mark comes back unchanged.
std::string CompletionScript(std::string_view script) {
    std::string options, arguments;
    for (const TOptionRow& row : Rows) {
        if (!options.empty()) options += ' ';
        options += Dashed(row.Long);
        // A Joined option is listed with its "=", as "--rsh=".
        if (row.Joined) options += '=';
        const char* kind = nullptr;
        switch (row.Completion) {
            case cpNothing:
                // A flag has already been added to the list of options; continue only skips its
                // argument entry.
                continue;
            case cpFree:
                kind = "free";
                break;
            case cpFile:
                kind = "file";
                break;
            case cpWords:
                // No kind is set, so the row's own Words are written instead.
                break;
        }
        // Each entry reads like ` [--log]="file"` or ` [--manifest-hash]="sha256 blake2b"`.
        arguments += " [" + Dashed(row.Long) + "]=\"";
        arguments += kind ? std::string_view(kind) : row.Words;
        arguments += '"';
    }
    // substr drops the space before the first entry; an empty set of entries gives "argument=()".
    const std::string data = "    options=\"" + options + "\"\n    argument=(" +
                             arguments.substr(arguments.empty() ? 0 : 1) + ")\n";
    std::string result(script);
    const std::string_view mark = "@OPTION_TABLE@\n";
    if (const std::size_t at = result.find(mark); at != std::string::npos)
        result.replace(at, mark.size(), data);
    return result;
}
