// A file never agrees with what is no file: a folder, a FIFO, a device or a
// socket of its name below the copy, whatever its size.
#include "CheckerProcess.h"
#include "TempTree.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// This stamp is the time of every file, and the plain-output line expected at the end prints it.
constexpr time_t Stamp = 1095318550;

// Three kinds of entry, with and without --both and with and without --contents, give 12 runs,
// each with a fresh tree.
TEST(CliKinds, AFileNeverAgreesWithAFolderOrAFifoOfItsName) {
    const struct {
        const char* Name;
        void (*Make)(const TempTree& tree);
    } kinds[] = {
        {"a folder", [](const TempTree& t) { t.file("dst/x/inside", "i", Stamp); }},
        {"an empty folder", [](const TempTree& t) { t.dir("dst/x"); }},
        {"a FIFO", [](const TempTree& t) { ::mkfifo(t.path("dst/x").c_str(), 0644); }},
    };
    for (const auto& kind : kinds) {
        for (const bool both : {false, true}) {
            for (const bool contents : {false, true}) {
                SCOPED_TRACE(std::string(kind.Name) + (both ? ", both ways" : "") +
                             (contents ? ", contents" : ""));
                TempTree tree;
                // An empty file: a folder's size 0 would let it agree.
                tree.file("src/x", "", Stamp);
                tree.dir("dst");
                kind.Make(tree);
                // The entry in the copy gets the source's time, so kind is the only thing that
                // differs.
                tree.setTime("dst/x", Stamp);
                std::vector<std::string> args{"--json"};
                if (both) args.push_back("--both");
                if (contents) args.push_back("--contents");
                args.insert(args.end(), {tree.path("src"), tree.path("dst")});
                const TRun run = RunChecker(args);
                EXPECT_EQ(run.Exit.Status, 1) << run.Out << run.Err;
                // Only the first JSON line is read: the entry for x, which must be not found and
                // flagged as another kind.
                const auto first = nlohmann::json::parse(run.Out.substr(0, run.Out.find('\n')));
                EXPECT_EQ(first["status"], "not_found") << first;
                EXPECT_EQ(first["other_kind"], true) << first;
                // Counted as a file not found, as the window counts it.
                const std::size_t at = run.Err.find("Datei nicht gefunden:");
                ASSERT_NE(at, std::string::npos) << run.Err;
                const std::size_t end = run.Err.find('\n', at);
                // The counter line must end in " 1". For example, in "Datei nicht gefunden: 1\n"
                // the two characters before '\n' are " 1".
                EXPECT_EQ(run.Err.substr(end - 2, 2), " 1") << run.Err;

                // Without options, the plain output must be the source line (size 0 and time)
                // followed by a File Not Found line for the copy's path.
                const TRun lines = RunChecker({tree.path("src"), tree.path("dst")});
                EXPECT_EQ(lines.Out, tree.path("src/x") +
                                         ", 0, 09/16/04 07:09:10\nFile Not Found:" +
                                         tree.path("dst/x") + "\n");
            }
        }
    }
}

// The folder in the source finds a file in the copy, so the file inside it is reported missing
// below dst/x, in both directions.
TEST(CliKinds, AFolderWhoseCounterpartIsAFileHasItsFilesMissing) {
    TempTree tree;
    tree.file("src/x/inside", "i", Stamp);
    tree.file("dst/x", "", Stamp);
    for (const bool both : {false, true}) {
        SCOPED_TRACE(both ? "both ways" : "one way");
        std::vector<std::string> args;
        if (both) args.push_back("--both");
        args.insert(args.end(), {tree.path("src"), tree.path("dst")});
        const TRun run = RunChecker(args);
        EXPECT_EQ(run.Exit.Status, 1) << run.Out << run.Err;
        EXPECT_NE(run.Out.find("File Not Found:" + tree.path("dst/x/inside")), std::string::npos)
            << run.Out;
    }
}

}  // namespace
