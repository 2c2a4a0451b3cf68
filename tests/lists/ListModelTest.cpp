#include <string>
#include <vector>

#include <QBrush>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ListBox.h"

namespace {

const TZeilenfarbe Rot = TZeilenfarbe::FromRgb(255, 0, 0);
const TZeilenfarbe Gruen = TZeilenfarbe::FromRgb(0, 128, 0);

struct LineCase {
    const char* Name;
    std::string Text;
    const TZeilenfarbe* Colour;
};

const std::vector<LineCase>& Lines() {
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
    model.Commit();

    ASSERT_EQ(model.Count(), int(Lines().size()));
    for (int row = 0; row < model.Count(); ++row) {
        const LineCase& line = Lines()[row];
        SCOPED_TRACE(line.Name);
        EXPECT_EQ(model.Text(row), line.Text);
        EXPECT_EQ(model.Colour(row), line.Colour);
        const QModelIndex index = model.index(row);
        EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(),
                  QString::fromUtf8(line.Text.data(), qsizetype(line.Text.size())));
        const QVariant foreground = model.data(index, Qt::ForegroundRole);
        if (line.Colour) {
            ASSERT_TRUE(foreground.canConvert<QBrush>());
            const QColor colour = foreground.value<QBrush>().color();
            EXPECT_EQ(colour,
                      QColor(line.Colour->Red(), line.Colour->Green(), line.Colour->Blue()));
        } else {
            EXPECT_FALSE(foreground.isValid());
        }
    }
}

TEST(ListModel, ManyLinesStayIntactAndCompact) {
    // Lengths from empty to several kilobytes, so that lines fall on every
    // kind of block boundary.
    const auto textOf = [](int n) {
        const int length = (n * 37) % 301 + (n % 997 == 0 ? 9000 : 0);
        std::string text(std::size_t(length), char('a' + n % 26));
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

TEST(ListModel, OutOfRangeIndexesGiveNothing) {
    TListModel model;
    model.Append("one", &Rot);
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
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    for (int n = 0; n < 500; ++n) model.Append("line " + std::to_string(n), nullptr);
    EXPECT_EQ(model.Count(), 500);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(inserted.count(), 0);

    model.Commit();
    EXPECT_EQ(model.rowCount(), 500);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 499);

    model.Commit();  // nothing new: no empty insertion
    EXPECT_EQ(inserted.count(), 1);

    for (int n = 0; n < 3; ++n) model.Append("more", &Gruen);
    model.Commit();
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), 500);
    EXPECT_EQ(inserted[1][2].toInt(), 502);
    EXPECT_EQ(model.Text(500), "more");
    EXPECT_EQ(model.Text(499), "line 499");
}

TEST(ListModel, ClearEmptiesAndGivesTheMemoryBack) {
    TListModel model;
    const std::size_t empty = model.MemoryUse();
    for (int n = 0; n < 100000; ++n)
        model.Append("/daten/ordner/unterordner/datei" + std::to_string(n) + ".txt", &Rot);
    model.Commit();
    ASSERT_GT(model.MemoryUse(), std::size_t(4'000'000));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Clear();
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
