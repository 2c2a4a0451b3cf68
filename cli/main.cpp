#include "CheckOptions.h"
#include "CheckRun.h"
#include "LogFile.h"
#include "ManifestRun.h"
#include "ProcessLimits.h"
#include "remote/FarServer.h"

#include <clocale>
#include <cstdio>
#include <new>
#include <string>
#include <unistd.h>

#include "Texts.h"

namespace {

int Main(int argc, char** argv) {
    TCheckOptions options;
    try {
        options = ParseCheckOptions(argc, argv);
    } catch (const TUsageError& e) {
        if (*e.what()) std::fprintf(stderr, "vellum-check: %s\n", e.what());
        std::fputs("Weitere Informationen mit »vellum-check --help«.\n", stderr);
        return esTrouble;
    }
    switch (options.Action) {
        case TCheckOptions::caHelp:
            std::fputs(UsageText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? esSame : esTrouble;
        case TCheckOptions::caVersion:
            std::puts("vellum-check (Vellum) " VELLUM_VERSION);
            return std::fflush(stdout) == 0 ? esSame : esTrouble;
        case TCheckOptions::caCheck:
            break;
        case TCheckOptions::caRecord:
            return RunRecord(options);
        case TCheckOptions::caVerify:
            return RunVerify(options);
        case TCheckOptions::caServe:
            return ServeFar(STDIN_FILENO, STDOUT_FILENO, VELLUM_VERSION);
    }
    return RunCheck(options);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: what every thread reserves, whatever the limits say.
    BoundReservations();
    // Deep trees need descriptors the usual soft limit does not give.
    RaiseDescriptorLimit();
    // A log or manifest past the file size limit is reported and ends with
    // status 2, not by a signal that leaves it cut off without a word.
    IgnoreFileSizeSignal();
    // Date and time texts, and the system's error texts, in the user's language.
    std::setlocale(LC_ALL, "");
    // Every thread started from here on holds them back too; one of the
    // checker's own takes them.
    HoldStopSignals();
    int status = esTrouble;
    const bool ran = RunWithWorkStack([&] {
        try {
            status = Main(argc, argv);
        } catch (const TShortage& e) {
            Message(WithFullStop(e.what()));
            status = esTrouble;
        } catch (const std::bad_alloc&) {
            Message(WithFullStop(std::string(ShortageText(rsMemory))));
            status = esTrouble;
        }
    });
    if (!ran) {
        Message(WithFullStop(std::string(ShortageText(rsStack))));
        return esTrouble;
    }
    return status;
}
