// The checker's table of options against everything that shows an option
// to the user: --help, both manual pages and the bash completion. A new
// option missing from any of them fails here.
#include "CheckOptions.h"
#include "CheckerProcess.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Dashed(const TOptionRow& row) { return "--" + std::string(row.Long); }

// A name as a manual page writes it: every "-" escaped.
std::string Escaped(std::string_view name) {
    std::string text;
    for (const char c : name) {
        if (c == '-') text += '\\';
        text += c;
    }
    return text;
}

// The tags of the option paragraphs of a manual page's OPTIONS section:
// the line after each ".TP".
std::vector<std::string> OptionTags(const std::string& page) {
    std::istringstream lines(page);
    std::vector<std::string> tags;
    std::string line;
    bool inOptions = false, tagNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS" || line == ".SH OPTIONEN";
        if (!inOptions) continue;
        if (tagNext) tags.push_back(line);
        tagNext = line == ".TP";
    }
    return tags;
}

// What the built completion offers for the words typed so far, sorted and
// joined by blanks.
std::string Completed(const std::string& words, const std::string& folder) {
    const std::string script = "source '" + BesideTestProgram("../../data/vellum-check") +
                               "' && COMP_WORDS=(" + words +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _vellum_check; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
    const TRun run = RunProgram("bash", {"--norc", "-c", script}, folder);
    EXPECT_EQ(run.Exit.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    return run.Out.empty() ? run.Out : run.Out.substr(0, run.Out.size() - 1);
}

TEST(OptionTable, EveryRowIsWhole) {
    std::set<std::string_view> names;
    std::set<char> shorts;
    for (const TOptionRow& row : CheckOptionRows()) {
        SCOPED_TRACE(std::string(row.Long));
        EXPECT_TRUE(names.insert(row.Long).second) << "twice in the table";
        if (row.Short) {
            EXPECT_TRUE(shorts.insert(row.Short).second) << "short name twice";
        }
        EXPECT_FALSE(row.Help.empty());
        EXPECT_NE(row.Take, nullptr);
        EXPECT_EQ(row.Value.empty(), row.Completion == cpNothing)
            << "an argument and what the shell offers for it go together";
        EXPECT_EQ(row.Completion == cpWords, !row.Words.empty());
        EXPECT_NE(row.Runs & rkAny, 0);
    }
    // What a row needs or excludes is a row of the table.
    for (const TOptionRow& row : CheckOptionRows()) {
        SCOPED_TRACE(std::string(row.Long));
        EXPECT_TRUE(row.Needs.empty() || names.count(row.Needs));
        EXPECT_TRUE(row.Excludes.empty() || names.count(row.Excludes));
    }
}

TEST(OptionTable, TheHelpShowsEveryOption) {
    const TRun help = RunChecker({"--help"});
    ASSERT_EQ(help.Exit.Status, 0);
    for (const TOptionRow& row : CheckOptionRows()) {
        SCOPED_TRACE(std::string(row.Long));
        // At the head of a line of its own, with its short name and argument.
        std::string label = row.Short ? std::string("\n  -") + row.Short + ", " : "\n      ";
        label += Dashed(row);
        if (!row.Value.empty()) label += (row.Joined ? "=" : " ") + std::string(row.Value);
        // Its text beside it, or below it when the label is long.
        EXPECT_TRUE(help.Out.find(label + ' ') != std::string::npos ||
                    help.Out.find(label + '\n') != std::string::npos)
            << help.Out;
    }
}

TEST(OptionTable, BothManualPagesDescribeEveryOptionAndNoOther) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        const std::string page = ReadAll(
            BesideTestProgram(std::string("../../data/man/") + language + "/vellum-check.1"));
        ASSERT_FALSE(page.empty());
        const std::vector<std::string> tags = OptionTags(page);
        std::vector<bool> described(tags.size(), false);
        for (const TOptionRow& row : CheckOptionRows()) {
            SCOPED_TRACE(std::string(row.Long));
            bool found = false;
            for (std::size_t i = 0; i < tags.size(); ++i) {
                // "\-\-log " or "\-\-log\(dq": the name ends where the tag's word does.
                const std::string name = Escaped(Dashed(row));
                const std::size_t at = tags[i].find(name);
                if (at == std::string::npos) continue;
                const std::size_t after = at + name.size();
                if (after < tags[i].size() && tags[i][after] != ' ' && tags[i][after] != '"' &&
                    tags[i][after] != '=')
                    continue;
                found = described[i] = true;
                // The short name too, and the argument after the name.
                if (row.Short) {
                    EXPECT_NE(tags[i].find(Escaped(std::string("-") + row.Short) + " "),
                              std::string::npos)
                        << tags[i];
                }
                if (!row.Value.empty()) {
                    EXPECT_NE(tags[i].find(row.Joined ? "=" : "\""), std::string::npos) << tags[i];
                }
            }
            EXPECT_TRUE(found) << "no paragraph of its own in OPTIONS";
        }
        for (std::size_t i = 0; i < tags.size(); ++i)
            EXPECT_TRUE(described[i]) << "an option the checker does not have: " << tags[i];
    }
}

TEST(OptionTable, TheCompletionOffersEveryOptionAndItsArgument) {
    TempTree here;
    here.file("Quelldatei");
    here.dir("Quelle");
    std::set<std::string> offered;
    {
        std::istringstream words(Completed("vellum-check --", here.path()));
        for (std::string word; words >> word;) offered.insert(word);
    }
    std::set<std::string> expected;
    for (const TOptionRow& row : CheckOptionRows())
        expected.insert(Dashed(row) + (row.Joined ? "=" : ""));
    EXPECT_EQ(offered, expected);

    for (const TOptionRow& row : CheckOptionRows()) {
        SCOPED_TRACE(std::string(row.Long));
        const std::string option = Dashed(row);
        switch (row.Completion) {
            case cpNothing:
                // The operands after it are folders.
                EXPECT_EQ(Completed("vellum-check " + option + " Quell", here.path()), "Quelle");
                break;
            case cpFree:
                EXPECT_EQ(Completed("vellum-check " + option + " ''", here.path()), "");
                break;
            case cpFile:
                EXPECT_EQ(Completed("vellum-check " + option + " Quell", here.path()),
                          "Quelldatei Quelle");
                break;
            case cpWords: {
                std::string words;
                std::istringstream split{std::string(row.Words)};
                std::set<std::string> sorted;
                for (std::string word; split >> word;) sorted.insert(word);
                for (const std::string& word : sorted) words += (words.empty() ? "" : " ") + word;
                EXPECT_EQ(Completed("vellum-check " + option + " ''", here.path()), words);
                // Also after "=", as bash splits the word and as one word.
                EXPECT_EQ(Completed("vellum-check " + option + " = ''", here.path()), words);
                const std::string first = words.substr(0, words.find(' '));
                std::string joined;
                for (const std::string& word : sorted)
                    if (word.rfind(first, 0) == 0)
                        joined += (joined.empty() ? "" : " ") + option + "=" + word;
                EXPECT_EQ(Completed("vellum-check " + option + "=" + first, here.path()), joined);
                break;
            }
        }
    }
}

}  // namespace
