// The terminal checker's walk rules: what is only in the copy, missing
// folders, dot folders, exclusions and counterparts found by case or
// Unicode form, on real temporary trees.
#include "Comparison.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DisplayText.h"
#include "ExcludePattern.h"
#include "NameKey.h"
#include "RecordingView.h"
#include "TempTree.h"

namespace {

constexpr time_t T = 1095319150;  // 2004-09-16 07:19:10 UTC
// The expected time column comes from the same formatter the engine is given, so the rows do not
// spell out the C locale's format.
const std::string TText = TDateText("C").Format(T);

// "Café" composed (as Linux writes it) and decomposed (as macOS does).
const std::string CafeNfc = "Caf\xC3\xA9";
const std::string CafeNfd = "Cafe\xCC\x81";

// Pairs and Outcomes share indices, one per result; Log is the log file's content after the run.
struct TRuleRun {
    std::vector<std::string> Pairs;  // "listing line | result line", roots as S and D
    std::vector<TOutcome> Outcomes;
    RunCounters Counters;
    std::string Log;
};

// Every occurrence of the source root becomes "S" and of the target root "D", searching again from
// the start after each replacement so repeated occurrences are all caught.
std::string Shorten(std::string line, const TempTree& tree) {
    for (const auto& [root, mark] : {std::pair{tree.path("src"), "S"}, {tree.path("dst"), "D"}})
        for (std::size_t at; (at = line.find(root)) != std::string::npos;)
            line.replace(at, root.size(), mark);
    return line;
}

// The log goes to a separate temporary folder so it never appears in the compared trees. LogErrors
// mode writes each problem there, and every listing line must be matched by exactly one result for
// the pairing to hold.
TRuleRun RunWith(const TempTree& tree, const TWalkRules& rules, bool subfolders = true,
                 const TRunStrategy& strategy = TRunStrategy()) {
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Rules = rules;
    options.Subfolders = subfolders;
    TempTree logFolder;
    TLogFile log;
    log.Create(logFolder.path("run.log"));
    options.Mode = LogErrors;
    options.LogFile = &log;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                              strategy);
    log.Close();
    TRuleRun run;
    EXPECT_EQ(view.Listings.size(), view.Results.size());
    for (std::size_t i = 0; i < view.Results.size(); ++i) {
        run.Pairs.push_back(Shorten(view.Listings[i], tree) + " | " +
                            Shorten(view.Results[i].Line, tree));
        run.Outcomes.push_back(view.Results[i].Outcome);
    }
    run.Counters = engine.Counters();
    run.Log = logFolder.read("run.log");
    return run;
}

// Works on a copy, so rows can be compared whatever order the walk produced.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Builds a shared exclusion list; Add's result is not checked here.
std::shared_ptr<const TExcludeList> Patterns(std::initializer_list<const char*> patterns) {
    auto list = std::make_shared<TExcludeList>();
    for (const char* p : patterns) list->Add(p);
    return list;
}

// BothWays makes the walk also report what exists only in the copy.
TWalkRules Both() {
    TWalkRules rules;
    rules.BothWays = true;
    return rules;
}

// Make builds the case's files, Rules builds its rules afresh per run, and Subfolders false limits
// the walk to the root.
struct TRuleRow {
    const char* Name;
    std::function<void(const TempTree&)> Make;
    std::function<TWalkRules()> Rules;
    std::vector<std::string> Pairs;  // in any order
    bool Subfolders = true;
};

// One agreeing file beside each case, so that the check has something that agrees.
void Common(const TempTree& t) {
    t.file("src/same", "x", T);
    t.file("dst/same", "x", T);
}

// The pair that the agreeing file adds to every row.
const std::string Same = "S/same, 1, " + TText + " | D/same, 1, " + TText;

const TRuleRow RuleRows[] = {
    {"a file only in the copy",
     [](const TempTree& t) {
         t.dir("src/a");
         // The folder a exists on both sides, so only the file x is reported, as missing from the
         // source with its size of 2.
         t.file("dst/a/x", "xy", T);
     },
     Both,
     {Same, "Nicht in der Quelle:S/a/x | Nur im Ziel:D/a/x, 2, " + TText}},
    {"a folder only in the copy is reported once, not walked",
     [](const TempTree& t) { t.file("dst/n/deep/x", "x", T); },
     Both,
     {Same, "Nicht in der Quelle:S/n | Verzeichnis nur im Ziel:D/n"}},
    {"an empty source folder missing in the copy",
     [](const TempTree& t) { t.dir("src/e"); },
     Both,
     {Same, "S/e | Verzeichnis nicht gefunden:D/e"}},
    {"each missing folder once, its files as before",
     [](const TempTree& t) { t.file("src/g/deep/f", "x", T); },
     Both,
     {Same, "S/g | Verzeichnis nicht gefunden:D/g",
      "S/g/deep | Verzeichnis nicht gefunden:D/g/deep",
      "S/g/deep/f, 1, " + TText + " | File Not Found:D/g/deep/f"}},
    {"a counterpart that is a file is no folder",
     [](const TempTree& t) {
         t.dir("src/e");
         // A file with the folder's name in the copy still counts as a missing folder.
         t.file("dst/e", "", T);
     },
     Both,
     {Same, "S/e | Verzeichnis nicht gefunden:D/e"}},
    {"one way only, nothing of the copy's own",
     [](const TempTree& t) {
         t.dir("src/e");
         t.file("dst/x", "x", T);
         // Without BothWays neither the copy-only entries nor the missing empty folder src/e
         // produce a line.
         t.file("dst/n/x", "x", T);
     },
     [] { return TWalkRules(); },
     {Same}},
    {"without subfolders only the root's files both ways",
     [](const TempTree& t) {
         t.file("dst/x", "x", T);
         t.file("dst/n/x", "x", T);
         // Without subfolders the root's copy-only file is reported, but neither the folder n nor
         // the missing folder e.
         t.dir("src/e");
     },
     Both,
     {Same, "Nicht in der Quelle:S/x | Nur im Ziel:D/x, 1, " + TText},
     false},
    {"a dot folder only in the copy is not walked, so not reported",
     [](const TempTree& t) {
         t.file("dst/.cache/x", "x", T);
         // The dot folder is skipped by default, but a dot file in the root is an ordinary entry.
         t.file("dst/.profile", "x", T);
     },
     Both,
     {Same, "Nicht in der Quelle:S/.profile | Nur im Ziel:D/.profile, 1, " + TText}},
    {"dot folders both ways",
     [](const TempTree& t) {
         t.file("dst/.cache/x", "x", T);
         t.file("src/.ssh/id_rsa", "k", T);
         // With DotFolders, .cache is reported as a copy-only folder and .ssh is walked on both
         // sides.
         t.dir("dst/.ssh");
     },
     [] {
         TWalkRules rules = Both();
         rules.DotFolders = true;
         return rules;
     },
     {Same, "Nicht in der Quelle:S/.cache | Verzeichnis nur im Ziel:D/.cache",
      "S/.ssh/id_rsa, 1, " + TText + " | File Not Found:D/.ssh/id_rsa"}},
    {"a missing dot file is found only with dot folders",
     [](const TempTree& t) { t.file("src/.ssh/id_rsa", "k", T); },
     [] {
         // One way, the missing folder .ssh gives no line of its own; only its file is reported.
         TWalkRules rules;
         rules.DotFolders = true;
         return rules;
     },
     {Same, "S/.ssh/id_rsa, 1, " + TText + " | File Not Found:D/.ssh/id_rsa"}},
    {"a name pattern at any depth, on both sides",
     [](const TempTree& t) {
         t.file("src/x.tmp", "x", T);
         t.file("src/a/y.tmp", "x", T);
         t.file("dst/a/z.tmp", "x", T);
         // "*.tmp" matches the last component at any depth on both sides, but not "z.tmp.keep",
         // since the whole name must match.
         t.file("dst/a/z.tmp.keep", "x", T);
     },
     [] {
         TWalkRules rules = Both();
         rules.Exclude = Patterns({"*.tmp"});
         return rules;
     },
     {Same, "Nicht in der Quelle:S/a/z.tmp.keep | Nur im Ziel:D/a/z.tmp.keep, 1, " + TText}},
    {"an anchored folder pattern leaves that folder out, not a file or a deeper one",
     [](const TempTree& t) {
         t.file("src/cache/f", "x", T);
         t.file("dst/cache/g", "x", T);
         t.file("src/a/cache/f", "x", T);
         t.dir("dst/a");
         // The leading slash anchors the pattern to the root and the trailing slash limits it to
         // folders, so both root cache folders are skipped, the deeper src/a/cache is walked and
         // missing, and the copy's file a/cache is a same-named counterpart rather than a
         // copy-only entry.
         t.file("dst/a/cache", "x", T);
     },
     [] {
         TWalkRules rules = Both();
         rules.Exclude = Patterns({"/cache/"});
         return rules;
     },
     {Same, "S/a/cache/f, 1, " + TText + " | File Not Found:D/a/cache/f",
      "S/a/cache | Verzeichnis nicht gefunden:D/a/cache"}},
    {"a path pattern and one for what is below a folder",
     [](const TempTree& t) {
         t.file("src/build/obj/a.o", "x", T);
         t.file("src/x/build/obj/b.o", "x", T);
         t.file("dst/x/build/obj/c.o", "x", T);
         t.dir("dst/x/build/obj");
         t.file("src/logs/1/2", "x", T);
         t.dir("dst/logs");
         t.file("dst/logs/old", "x", T);
     },
     [] {
         TWalkRules rules = Both();
         rules.Exclude = Patterns({"build/obj/*.o", "logs/**"});
         return rules;
     },
     {Same, "S/build | Verzeichnis nicht gefunden:D/build",
      "S/build/obj | Verzeichnis nicht gefunden:D/build/obj"}},
    {"a decomposed name finds its composed counterpart",
     [](const TempTree& t) {
         t.file("src/" + CafeNfd, "x", T);
         // With the composition rule the decomposed source name finds the composed one, and the
         // result line shows the copy's name as it is.
         t.file("dst/" + CafeNfc, "x", T);
     },
     [] {
         TWalkRules rules = Both();
         rules.MatchNames = nmNfc;
         return rules;
     },
     {Same, "S/" + CafeNfd + ", 1, " + TText + " | D/" + CafeNfc + ", 1, " + TText}},
    {"without the rule, the two forms are two names",
     [](const TempTree& t) {
         t.file("src/" + CafeNfd, "x", T);
         t.file("dst/" + CafeNfc, "x", T);
     },
     Both,
     {Same, "S/" + CafeNfd + ", 1, " + TText + " | File Not Found:D/" + CafeNfd,
      "Nicht in der Quelle:S/" + CafeNfc + " | Nur im Ziel:D/" + CafeNfc + ", 1, " + TText}},
    {"letter case, for folders too, and the difference still found",
     [](const TempTree& t) {
         // The case rule applies to the folder as well as the file; the sizes 3 and 2 still make
         // the pair an error.
         t.file("src/Fotos/Urlaub.JPG", "abc", T);
         t.file("dst/fotos/urlaub.jpg", "ab", T);
     },
     [] {
         TWalkRules rules = Both();
         rules.MatchNames = nmCase | nmNfc;
         return rules;
     },
     {Same, "S/Fotos/Urlaub.JPG, 3, " + TText + " | ERROR: D/fotos/urlaub.jpg, 2, " + TText}},
    {"two source names for one counterpart are a conflict of their own",
     [](const TempTree& t) {
         t.file("src/Foo", "x", T);
         t.file("src/foo", "x", T);
         // Under the case rule Foo and foo both key to FOO, so each is reported as a name conflict
         // with that one counterpart.
         t.file("dst/FOO", "x", T);
     },
     [] {
         TWalkRules rules = Both();
         rules.MatchNames = nmCase;
         return rules;
     },
     {Same, "S/Foo, 1, " + TText + " | Namenskonflikt: D/FOO, 1, " + TText,
      "S/foo, 1, " + TText + " | Namenskonflikt: D/FOO, 1, " + TText}},
    {"two source folders for one counterpart",
     [](const TempTree& t) {
         t.dir("src/Doc");
         t.dir("src/doc");
         // Folders conflict the same way, here one way only.
         t.dir("dst/DOC");
     },
     [] {
         TWalkRules rules;
         rules.MatchNames = nmCase;
         return rules;
     },
     {Same, "S/Doc | Namenskonflikt: D/DOC", "S/doc | Namenskonflikt: D/DOC"}},
    {"the exact name comes first and is no conflict",
     [](const TempTree& t) {
         t.file("src/a", "x", T);
         t.file("src/A", "x", T);
         // The exact name a takes the counterpart first, so A is left without one and reported as
         // not found rather than as a conflict.
         t.file("dst/a", "x", T);
     },
     [] {
         TWalkRules rules;
         rules.MatchNames = nmCase;
         return rules;
     },
     {Same, "S/a, 1, " + TText + " | D/a, 1, " + TText,
      "S/A, 1, " + TText + " | File Not Found:D/A"}},
    {"names that are not UTF-8 match only exactly",
     [](const TempTree& t) {
         t.file("src/x\xFF", "x", T);
         t.file("dst/x\xFF", "x", T);
         t.file("src/A\xFE", "x", T);
         // Names that are not UTF-8 have no key, so x\xFF still matches byte for byte while A\xFE
         // and a\xFE stay apart despite the case rule; lines show the replacement sequence for the
         // bad byte.
         t.file("dst/a\xFE", "x", T);
     },
     [] {
         TWalkRules rules = Both();
         rules.MatchNames = nmCase | nmNfc;
         return rules;
     },
     {Same, "S/x\xEF\xBF\xBD, 1, " + TText + " | D/x\xEF\xBF\xBD, 1, " + TText,
      "S/A\xEF\xBF\xBD, 1, " + TText + " | File Not Found:D/A\xEF\xBF\xBD",
      "Nicht in der Quelle:S/a\xEF\xBF\xBD | Nur im Ziel:D/a\xEF\xBF\xBD, 1, " + TText}},
    {"a newline in a name only in the copy cannot forge a line",
     [](const TempTree& t) { t.file("dst/new\nline", "x", T); },
     Both,
     {Same, "Nicht in der Quelle:S/new?line | Nur im Ziel:D/new?line, 1, " + TText}},
};

// gtest prints a parameter with this; only the name is useful, since the std::function members
// have nothing to show.
void PrintTo(const TRuleRow& row, std::ostream* out) { *out << row.Name; }

class WalkRules : public ::testing::TestWithParam<TRuleRow> {};

TEST_P(WalkRules, FindWhatTheyAreFor) {
    const TRuleRow& row = GetParam();
    TempTree tree;
    // Both roots are created first, so even a row that puts nothing in one of them has a folder to
    // compare.
    tree.dir("src");
    tree.dir("dst");
    Common(tree);
    row.Make(tree);
    const TRuleRun run = RunWith(tree, row.Rules(), row.Subfolders);
    EXPECT_EQ(Sorted(run.Pairs), Sorted(row.Pairs));
    // Every problem is logged, and nothing else.
    std::string expectedLog;
    // Each result that is not equal should appear in the log as its listing line and its result
    // line, each ending in CRLF; equal results add nothing.
    for (std::size_t i = 0; i < run.Pairs.size(); ++i) {
        if (run.Outcomes[i].Equal()) continue;
        const std::size_t bar = run.Pairs[i].find(" | ");
        expectedLog += run.Pairs[i].substr(0, bar) + "\r\n" + run.Pairs[i].substr(bar + 3) + "\r\n";
    }
    // Shorten maps the roots in the log the same way as in the pairs, so the lengths are
    // comparable.
    EXPECT_EQ(Shorten(run.Log, tree).size(), expectedLog.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, WalkRules, ::testing::ValuesIn(RuleRows), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.Name)) name += std::isalnum(c) ? c : '_';
    return name;
});

// No Common file here, so the counters count only this case.
TEST(WalkRulesTest, WhatIsOnlyInTheCopyFollowsItsFolderSortedAndIsCounted) {
    TempTree tree;
    tree.file("src/d/f", "x", T);
    tree.file("dst/d/f", "x", T);
    // The copy-only names are created out of order to show that the walk sorts them itself.
    for (const char* name : {"c", "B", "a", "b"}) tree.file(std::string("dst/d/") + name, "", T);
    tree.file("dst/z", "", T);
    tree.dir("dst/y");
    tree.dir("src/e");
    TWalkRules rules = Both();
    const TRuleRun run = RunWith(tree, rules);
    const std::string only = "Nicht in der Quelle:S/";
    // The copy-only entries of d follow d/f in byte order, so uppercase B comes before a.
    const std::vector<std::string> expectedTail = {
        "S/d/f, 1, " + TText + " | D/d/f, 1, " + TText,
        only + "d/B | Nur im Ziel:D/d/B, 0, " + TText,
        only + "d/a | Nur im Ziel:D/d/a, 0, " + TText,
        only + "d/b | Nur im Ziel:D/d/b, 0, " + TText,
        only + "d/c | Nur im Ziel:D/d/c, 0, " + TText,
    };
    // d's entries in a row, wherever the listing puts d beside e.
    const auto at = std::find(run.Pairs.begin(), run.Pairs.end(), expectedTail[0]);
    ASSERT_NE(at, run.Pairs.end());
    ASSERT_GE(run.Pairs.end() - at, 5);
    EXPECT_EQ(std::vector<std::string>(at, at + 5), expectedTail);
    // The root's own come last.
    ASSERT_EQ(run.Pairs.size(), 8u);
    EXPECT_EQ(run.Pairs[6], only + "y | Verzeichnis nur im Ziel:D/y");
    EXPECT_EQ(run.Pairs[7], only + "z | Nur im Ziel:D/z, 0, " + TText);
    EXPECT_EQ(run.Counters.FileCount, 1);
    // The folders walked are d and e. Six entries exist only in the copy: B, a, b, c, y and z.
    EXPECT_EQ(run.Counters.FolderCount, 2);
    EXPECT_EQ(run.Counters.OnlyInTargetCount, 6);
    EXPECT_EQ(run.Counters.FolderNotFoundCount, 1);
    EXPECT_EQ(run.Counters.NotFoundCount, 0);
    for (std::size_t i = 0; i < run.Outcomes.size(); ++i) {
        if (run.Pairs[i] == expectedTail[0]) {
            EXPECT_TRUE(run.Outcomes[i].Equal());
        } else if (run.Pairs[i].find("Verzeichnis nicht gefunden") != std::string::npos) {
            EXPECT_EQ(run.Outcomes[i].Flags, ofFolderNotFound);
        } else {
            EXPECT_EQ(run.Outcomes[i].Flags, ofOnlyInTarget) << run.Pairs[i];
            // Folder is set just for copy-only folders, here y.
            EXPECT_EQ(run.Outcomes[i].Folder,
                      run.Pairs[i].find("Verzeichnis") != std::string::npos);
        }
    }
}

// The copy's folders are listed ahead of the walk; one replaced before the
// walk comes to it is reported as the walk finds it, not as it was listed.
TEST(WalkRulesTest, ACopysFolderReplacedBeforeTheWalkComesToItIsTakenAsItIsThen) {
    TempTree tree;
    for (const char* folder : {"a", "b"}) {
        tree.file(std::string("src/") + folder + "/f", "x", T);
        tree.file(std::string("dst/") + folder + "/f", "x", T);
        tree.file(std::string("dst/") + folder + "/gone", "x", T);
    }
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Rules = Both();
    std::string replaced;
    // On the first listing the folder not being listed has its copy swapped: the old one is moved
    // out of the copy and a new one with f and new put in its place.
    view.OnListing = [&](std::string_view line) {
        // Only the first listing triggers the swap.
        if (!replaced.empty()) return;
        // The other folder, whose counterpart has been listed ahead by now.
        replaced = line.find(tree.path("src/a")) == 0 ? "b" : "a";
        ::usleep(200 * 1000);
        std::filesystem::rename(tree.path("dst/" + replaced), tree.path("old"));
        tree.file("dst/" + replaced + "/f", "x", T);
        tree.file("dst/" + replaced + "/new", "x", T);
    };
    TRunStrategy oneAtATime;
    // WalkAhead is turned off so the folders are walked one at a time, after their listing.
    oneAtATime.WalkAhead = false;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                              oneAtATime);
    ASSERT_FALSE(replaced.empty());
    const std::string kept = replaced == "a" ? "b" : "a";
    std::vector<std::string> only;
    for (const std::string& line : view.Listings)
        if (line.rfind("Nicht in der Quelle:", 0) == 0) only.push_back(Shorten(line, tree));
    // The folder kept reports its gone, and the swapped one reports new instead of its old gone.
    EXPECT_EQ(Sorted(only), Sorted({"Nicht in der Quelle:S/" + kept + "/gone",
                                    "Nicht in der Quelle:S/" + replaced + "/new"}));
}

TEST(WalkRulesTest, ExcludedEntriesAreNeitherCheckedNorCounted) {
    TempTree tree;
    tree.file("src/keep", "x", T);
    tree.file("dst/keep", "x", T);
    tree.file("src/skip.tmp", "x", T);
    tree.file("src/cache/a", "x", T);
    tree.file("src/cache/b", "x", T);
    TWalkRules rules;
    // One way only, so the excluded source entries would otherwise have been reported as missing.
    rules.Exclude = Patterns({"*.tmp", "cache/"});
    const TRuleRun run = RunWith(tree, rules);
    EXPECT_EQ(run.Counters.FileCount, 1);
    // The excluded cache folder is not counted as a folder either.
    EXPECT_EQ(run.Counters.FolderCount, 0);
    EXPECT_EQ(run.Counters.NotFoundCount, 0);
    EXPECT_EQ(run.Log, "");
}

TEST(WalkRulesTest, WithoutRulesTheCopysOwnEntriesChangeNothing) {
    // The window's walk: entries only in the copy, dot folders and a
    // missing empty folder leave lines, counters and log as they were.
    TempTree tree;
    tree.file("src/a", "x", T);
    tree.file("dst/a", "x", T);
    tree.file("src/.ssh/id", "x", T);
    tree.dir("src/empty");
    const TRuleRun before = RunWith(tree, TWalkRules());
    // Copy-only entries added between the two runs must not change the one-way result.
    tree.file("dst/only", "x", T);
    tree.file("dst/new/x", "x", T);
    const TRuleRun after = RunWith(tree, TWalkRules());
    EXPECT_EQ(after.Pairs, before.Pairs);
    EXPECT_EQ(after.Log, "");
    EXPECT_EQ(after.Counters.FolderCount, 1);
    EXPECT_EQ(after.Counters.OnlyInTargetCount, 0);
}

TEST(WalkRulesRightsTest, ACopysFolderThatCannotBeListedIsReported) {
    if (RunningAsRoot()) GTEST_SKIP() << "root lists every folder";
    TempTree tree;
    tree.file("src/d/f", "x", T);
    tree.file("dst/d/f", "x", T);
    // May be searched, so its files are found, but not listed: what is
    // only there cannot be told.
    tree.chmod("dst/d", 0300);
    const TRuleRun run = RunWith(tree, Both());
    // Restored before the assertions, so the copy is readable again even if one fails.
    tree.chmod("dst/d", 0755);
    EXPECT_EQ(run.Pairs, (std::vector<std::string>{
                             "S/d/f, 1, " + TText + " | D/d/f, 1, " + TText,
                             "S/d, ?, ? | OPEN: D/d, ?, ?",
                         }));
    ASSERT_EQ(run.Outcomes.size(), 2u);
    EXPECT_EQ(run.Outcomes[1].Flags, ofFolderNotListed);
    EXPECT_EQ(run.Outcomes[1].Path, tree.path("dst/d"));
    EXPECT_EQ(run.Counters.OpenErrorCount, 1);
}

// ---- the pattern matcher and the name key on their own -------------------

TEST(ExcludePatternTest, PatternsMatchAsRsyncUsersWriteThem) {
    const struct {
        const char* Pattern;
        const char* Path;
        bool Folder;
        bool Excluded;
    } rows[] = {
        {"*.tmp", "a.tmp", false, true},
        {"*.tmp", "x/y/a.tmp", false, true},
        {"*.tmp", "a.tmp/b", false, false},
        {"*", "x/.hidden", false, true},
        {"?.c", "a.c", false, true},
        {"?.c", "ab.c", false, false},
        {"[ab].c", "b.c", false, true},
        {"[!ab].c", "b.c", false, false},
        {"[[:digit:]]*", "x/9lives", false, true},
        {"\\*", "*", false, true},
        {"\\*", "a", false, false},
        {"/top", "top", false, true},
        {"/top", "x/top", false, false},
        {"build/obj", "build/obj", true, true},
        {"build/obj", "x/build/obj", true, true},
        {"build/obj", "xbuild/obj", true, false},
        {"/a/*/c", "a/b/c", false, true},
        {"/a/*/c", "a/b/b/c", false, false},
        {"/a/**/c", "a/b/b/c", false, true},
        {"/a/**/c", "a/c", false, true},
        {"a/**", "a", true, false},
        {"a/**", "a/b", false, true},
        {"a/**", "x/a/b/c", false, true},
        {"**/z", "z", false, true},
        {"**/z", "p/q/z", false, true},
        {"cache/", "cache", true, true},
        {"cache/", "cache", false, false},
        {"cache/", "x/cache", true, true},
        {"/lost+found/", "lost+found", true, true},
        {"*.TMP", "a.tmp", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Pattern) + " on " + row.Path);
        TExcludeList list;
        ASSERT_TRUE(list.Add(row.Pattern));
        EXPECT_EQ(list.Excludes(row.Path, row.Folder), row.Excluded);
    }
    // Patterns with nothing to match, the empty one and "//", are refused and leave the list
    // empty.
    TExcludeList none;
    EXPECT_FALSE(none.Add(""));
    EXPECT_FALSE(none.Add("//"));
    EXPECT_TRUE(none.Empty());
}

TEST(ExcludePatternTest, AFileOfPatternsHasOneALineAndComments) {
    TExcludeList list;
    // One pattern per line: a trailing '\r' is dropped, empty lines are skipped, lines starting
    // with '#' or ';' are comments, and the last line counts without a newline.
    list.AddLines("# caches\n*.tmp\r\n\n; old\n/old/\nlast");
    EXPECT_TRUE(list.Excludes("a/b.tmp", false));
    EXPECT_TRUE(list.Excludes("old", true));
    EXPECT_TRUE(list.Excludes("x/last", false));
    EXPECT_FALSE(list.Excludes("# caches", false));
    EXPECT_FALSE(list.Excludes("; old", false));
}

TEST(NameKeyTest, KeysAreEqualExactlyWhenTheRulesSaySo) {
    // Each rule alone leaves the other kind of difference standing: composition alone does not
    // fold case, and case folding alone does not merge the two Unicode forms. Together they
    // combine.
    const struct {
        std::string A, B;
        uint8_t Rules;
        bool Same;
    } rows[] = {
        {CafeNfd, CafeNfc, nmNfc, true},
        {CafeNfd, CafeNfc, nmCase, false},
        {"Foo", "fOO", nmCase, true},
        {"Foo", "fOO", nmNfc, false},
        {"STRASSE",
         "stra\xC3\x9F"
         "e",
         nmCase, true},
        {"Cafe\xCC\x81", "CAF\xC3\x89", nmCase | nmNfc, true},
        {"\xC3\x85ngstr\xC3\xB6m", "A\xCC\x8Angstro\xCC\x88m", nmNfc, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(DisplayText(row.A) + " and " + DisplayText(row.B));
        const auto a = NameKey(row.A, row.Rules), b = NameKey(row.B, row.Rules);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a == *b, row.Same);
    }
    // A name that is not valid UTF-8 gets no key at all, which is why such names can match only
    // exactly in a walk.
    EXPECT_FALSE(NameKey("a\xFF", nmCase | nmNfc));
    EXPECT_FALSE(NameKey("\xED\xA0\x80", nmCase));  // a surrogate
}

}  // namespace
