/*
 * Tests TListModel, which keeps appended text lines, each with an optional colour pointer, and
 * serves them to Qt views. Lines go in with Append and can be read at once through Text, TextView
 * and Colour. Views see them as rows only after Commit, which sends one rowsInserted for all new
 * lines. The run cases vary how much each line shares with the one before. ExpectAllLines reads
 * them in several orders, so no read can depend on an earlier one. Other tests cover out-of-range
 * rows, memory use and how Clear resets the model.
 */
#include <string>
#include <vector>

#include <QBrush>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ListBox.h"

namespace {

const TZeilenfarbe Rot = TZeilenfarbe::FromRgb(255, 0, 0);
const TZeilenfarbe Gruen = TZeilenfarbe::FromRgb(0, 128, 0);

// Colour is compared by address, so the model must return the same TZeilenfarbe pointer it got, or
// nullptr for no colour.
struct LineCase {
    const char* Name;
    std::string Text;
    const TZeilenfarbe* Colour;
};

const std::vector<LineCase>& Lines() {
    // A function-local static built on the first call, so each row index always refers to the same
    // case. It includes an empty line and a 5003-byte line followed by a short one.
    static const std::vector<LineCase> lines = {
        {"plain", "/daten/brief.txt  1024  16.09.2004 07:19:10", nullptr},
        {"umlauts", "/daten/Größe ändern.txt", &Rot},
        {"empty", "", &Gruen},
        {"ampersand", "Tom & Jerry && Co", nullptr},
        {"replacement char", "bad\xEF\xBF\xBDname", &Rot},
        {"long", std::string(5000, 'x') + "end", &Gruen},
        {"after long", "last", nullptr},
    };
    return lines;
}

TEST(ListModel, KeepsEveryLineWithItsColour) {
    TListModel model;
    for (const LineCase& line : Lines()) model.Append(line.Text, line.Colour);
    // Commit makes the lines rows for the view; data() on the index below depends on it.
    model.Commit();

    ASSERT_EQ(model.Count(), int(Lines().size()));
    for (int row = 0; row < model.Count(); ++row) {
        const LineCase& line = Lines()[row];
        SCOPED_TRACE(line.Name);
        EXPECT_EQ(model.Text(row), line.Text);
        EXPECT_EQ(model.Colour(row), line.Colour);
        const QModelIndex index = model.index(row);
        // DisplayRole must give the stored bytes decoded as UTF-8, so umlaut text comes back as
        // the same characters.
        EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(),
                  QString::fromUtf8(line.Text.data(), qsizetype(line.Text.size())));
        const QVariant foreground = model.data(index, Qt::ForegroundRole);
        if (line.Colour) {
            ASSERT_TRUE(foreground.canConvert<QBrush>());
            const QColor colour = foreground.value<QBrush>().color();
            EXPECT_EQ(colour,
                      QColor(line.Colour->Red(), line.Colour->Green(), line.Colour->Blue()));
        } else {
            // A line without colour gives an invalid QVariant for ForegroundRole, which leaves the
            // view's default text colour.
            EXPECT_FALSE(foreground.isValid());
        }
    }
}

TEST(ListModel, ManyLinesStayIntactAndCompact) {
    // Lengths from empty to several kilobytes, so that lines fall on every
    // kind of block boundary.
    const auto textOf = [](int n) {
        // (n*37) % 301 runs through lengths 0 to 300, and every 997th line gets 9000 more. For
        // example, n = 997 gives 36889 % 301 = 167, so the line is 9167 bytes.
        const int length = (n * 37) % 301 + (n % 997 == 0 ? 9000 : 0);
        std::string text(std::size_t(length), char('a' + n % 26));
        // Neighbouring lines use different fill letters, so consecutive non-empty lines share
        // exactly their first byte, '#'.
        if (!text.empty()) text.front() = '#';
        return text;
    };
    TListModel model;
    std::size_t bytes = 0;
    const int lines = 60000;
    for (int n = 0; n < lines; ++n) {
        const std::string text = textOf(n);
        bytes += text.size();
        model.Append(text, n % 2 ? &Rot : nullptr);
    }
    model.Commit();
    for (int n = 0; n < lines; ++n) {
        ASSERT_EQ(model.Text(n), textOf(n)) << "line " << n;
        ASSERT_EQ(model.Colour(n), n % 2 ? &Rot : nullptr) << "line " << n;
    }
    // Text plus 16 bytes a line, with little reserve on top.
    EXPECT_LT(model.MemoryUse(), (bytes + 16 * std::size_t(lines)) * 5 / 4 + (1 << 20));
}

// Runs of lines against the line before: what they share at the start
// decides how they are stored, so every kind of sharing, across the points
// where a line is stored whole and across blocks, must read back unchanged.
struct RunCase {
    const char* Name;
    std::vector<std::string> Lines;
};

// Numbered("a", 3, "b") gives "a0b", "a1b", "a2b".
std::vector<std::string> Numbered(const std::string& front, int count, const std::string& back) {
    std::vector<std::string> lines;
    for (int n = 0; n < count; ++n) lines.push_back(front + std::to_string(n) + back);
    return lines;
}

const std::vector<RunCase>& Runs() {
    // Built once by an immediately called lambda, so the large runs are made only on the first
    // call.
    static const std::vector<RunCase> runs = [] {
        std::vector<RunCase> cases;
        cases.push_back({"shared folder",
                         Numbered("/data/src/d123/file", 100, ".txt, 1234, 17.12.2026 01:03:16")});
        cases.push_back({"partly shared", {}});
        // The folder number n/7 changes every seventh line and the file part grows by one 'x' up
        // to four, so shared starts vary in length.
        for (int n = 0; n < 70; ++n)
            cases.back().Lines.push_back("/data/src/d" + std::to_string(n / 7) + "/f" +
                                         std::string(std::size_t(n % 5), 'x'));
        cases.push_back({"nothing shared", Numbered("", 50, "/data/src/a")});
        cases.push_back({"line is start of the one before", {}});
        // Lengths run from 40 down to 0, so each line is the one before minus its last 'p'.
        for (int n = 40; n >= 0; --n) cases.back().Lines.push_back(std::string(n, 'p'));
        cases.push_back({"line extends the one before", {}});
        for (int n = 0; n <= 40; ++n) cases.back().Lines.push_back(std::string(n, 'q'));
        cases.push_back({"repeated line", std::vector<std::string>(40, "/same/line.txt")});
        cases.push_back({"empty lines", {}});
        for (int n = 0; n < 50; ++n)
            cases.back().Lines.push_back(n % 3 ? "" : "/data/" + std::to_string(n));
        cases.push_back({"only empty lines", std::vector<std::string>(35, "")});
        cases.push_back({"umlauts cut in the middle", {}});
        for (int n = 0; n < 40; ++n)
            cases.back().Lines.push_back(n % 2 ? "/daten/\xC3\xA4nderung" : "/daten/\xC3\xB6l");
        cases.push_back({"longer than a block", {}});
        // Some lines bigger than a block, sharing nothing, among short ones.
        for (int n = 0; n < 20; ++n)
            cases.back().Lines.push_back(
                std::to_string(n) +
                (n % 6 == 2 ? std::string(std::size_t(1 << 20) + std::size_t(n), 'l') : "/short"));
        cases.push_back({"long shared start", {}});
        for (int n = 0; n < 300; ++n)
            cases.back().Lines.push_back(std::string(5000, 's') + std::to_string(n * 7919 % 1000));
        return cases;
    }();
    return runs;
}

void ExpectAllLines(const TListModel& model, const std::vector<std::string>& lines) {
    // ASSERT failures here return from this helper only; the calling test still fails but goes on.
    ASSERT_EQ(model.Count(), int(lines.size()));
    for (int n = 0; n < model.Count(); ++n)
        ASSERT_EQ(model.Text(n), lines[n]) << "in order, line " << n;
    // Backwards and by jumps, so that no read can lean on the one before.
    for (int n = model.Count() - 1; n >= 0; --n)
        ASSERT_EQ(model.TextView(n), lines[n]) << "backwards, line " << n;
    for (int step : {5, 17, 33}) {
        // n advances by step modulo Count, one read per row count. For example, Count 7 with step
        // 5 reads rows 0, 5, 3, 1, 6, 4, 2.
        for (int n = 0, k = 0; k < model.Count(); ++k, n = (n + step) % model.Count())
            ASSERT_EQ(model.TextView(n), lines[n]) << "step " << step << ", line " << n;
    }
    for (int n = 0; n < model.Count(); ++n) {
        ASSERT_EQ(model.Text(n), lines[n]) << "twice, line " << n;
        ASSERT_EQ(model.TextView(n), lines[n]) << "twice, line " << n;
    }
}

TEST(ListModel, EveryRunOfLinesReadsBackUnchanged) {
    for (const RunCase& run : Runs()) {
        SCOPED_TRACE(run.Name);
        TListModel model;
        std::vector<std::string> lines;
        // Each run alone, then after a line of another kind, then again after
        // Clear(): the runs start at every place within a group.
        for (int offset : {0, 1, 15, 17}) {
            SCOPED_TRACE(offset);
            // Reusing one model across offsets also checks that appending after Clear starts
            // cleanly.
            model.Clear();
            lines.clear();
            // The offset lines put each run at a different position after unrelated lines.
            for (int n = 0; n < offset; ++n) lines.push_back("/other/" + std::to_string(n));
            lines.insert(lines.end(), run.Lines.begin(), run.Lines.end());
            for (std::size_t n = 0; n < lines.size(); ++n)
                model.Append(lines[n], n % 3 == 1 ? &Rot : nullptr);
            model.Commit();
            ExpectAllLines(model, lines);
            for (int n = 0; n < model.Count(); ++n)
                ASSERT_EQ(model.Colour(n), n % 3 == 1 ? &Rot : nullptr) << "line " << n;
        }
    }
    // All runs one after the other in one list, read while it still grows.
    TListModel model;
    std::vector<std::string> lines;
    for (const RunCase& run : Runs()) {
        SCOPED_TRACE(run.Name);
        for (const std::string& line : run.Lines) {
            model.Append(line, nullptr);
            lines.push_back(line);
            // The newest line is read straight after Append, before any Commit, while the list
            // keeps growing.
            ASSERT_EQ(model.Text(model.Count() - 1), line);
        }
        ExpectAllLines(model, lines);
    }
}

TEST(ListModel, OutOfRangeIndexesGiveNothing) {
    TListModel model;
    model.Append("one", &Rot);
    // Before the first row, one past the end and far past it: Text gives "" and Colour nullptr.
    for (int row : {-1, 1, 1000}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(model.Text(row), "");
        EXPECT_EQ(model.Colour(row), nullptr);
    }
    // Not committed yet: the view's side of the model has no row to show.
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
}

TEST(ListModel, AppendedLinesReachTheViewInOneInsertionPerCommit) {
    TListModel model;
    // Each recorded insertion holds its arguments (parent, first, last), read below as [i][1] and
    // [i][2].
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    for (int n = 0; n < 500; ++n) model.Append("line " + std::to_string(n), nullptr);
    EXPECT_EQ(model.Count(), 500);
    // Count already holds all 500 appended lines, while rowCount, which views see, stays 0 until
    // Commit.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(inserted.count(), 0);

    model.Commit();
    EXPECT_EQ(model.rowCount(), 500);
    ASSERT_EQ(inserted.count(), 1);
    // One insertion covers rows 0 to 499 inclusive.
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 499);

    model.Commit();  // nothing new: no empty insertion
    EXPECT_EQ(inserted.count(), 1);

    for (int n = 0; n < 3; ++n) model.Append("more", &Gruen);
    model.Commit();
    ASSERT_EQ(inserted.count(), 2);
    // The second insertion starts right after the committed rows: 500 to 502.
    EXPECT_EQ(inserted[1][1].toInt(), 500);
    EXPECT_EQ(inserted[1][2].toInt(), 502);
    EXPECT_EQ(model.Text(500), "more");
    EXPECT_EQ(model.Text(499), "line 499");
}

TEST(ListModel, ClearEmptiesAndGivesTheMemoryBack) {
    TListModel model;
    // The memory a fresh model uses; after Clear, use must be no higher than this.
    const std::size_t empty = model.MemoryUse();
    for (int n = 0; n < 100000; ++n)
        // The number first, so that no line shares its start with the one before.
        model.Append(std::to_string(n) + "/daten/ordner/unterordner/datei.txt", &Rot);
    model.Commit();
    // Each line is at least 36 bytes, so 100000 lines hold over 3.6 MB of text alone.
    ASSERT_GT(model.MemoryUse(), std::size_t(4'000'000));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Clear();
    // Clear tells views with a single modelReset, not with row removals.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.Count(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_LE(model.MemoryUse(), empty);

    model.Append("again", &Gruen);
    model.Commit();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Text(0), "again");
    EXPECT_EQ(model.Colour(0), &Gruen);
}

}  // namespace
