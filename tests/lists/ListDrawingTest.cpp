/*
 * Checks pixel by pixel how the lists of a TwoListsWindow paint. Result lines, drawn through
 * PaintResultLine, keep their own colour and show the selection only as a focus rectangle. Source
 * lines use the palette's highlight, ampersands stay literal and rows have a fixed height. Each
 * test fills a list with AddLine, shows the lines with Flush, sets selection and focus, then grabs
 * the viewport with Picture. It measures that image with InkOf and EdgePixelsUnlike against the
 * palette's Base or Highlight colour. When LISTS_DUMP is set, each grab is also saved, four times
 * enlarged, for checking by eye.
 */
#include <string>

#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "ListBoxFixture.h"
#include "ResultLinePainter.h"

namespace {

const TZeilenfarbe Rot = TZeilenfarbe::FromRgb(255, 0, 0);
const TZeilenfarbe Gruen = TZeilenfarbe::FromRgb(0, 128, 0);

// The result list draws with the window's own painter.
void DrawLikeTheResultList(TListBox* list) {
    // Replaces the list's item drawing, so the grab shows exactly what PaintResultLine draws for
    // row index inside rect. The lambda holds the raw list pointer, so it must not outlive the
    // list.
    list->OnDrawItem = [list](QPainter& canvas, int index, const QRect& rect, QStyle::State) {
        PaintResultLine(canvas, *list, index, rect);
    };
}

QImage Picture(TListBox* list) {
    // Converting to RGB32 gives every pixel as an opaque RGB value, so the QColor comparisons
    // below compare colour only.
    QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The dump name pairs the list's objectName with the current millisecond time, so grabs of one
    // list at different times get different files.
    if (qEnvironmentVariableIsSet("LISTS_DUMP"))
        image.scaled(image.size() * 4)
            .save(QString("/tmp/%1-%2.png")
                      .arg(list->objectName())
                      .arg(QDateTime::currentMSecsSinceEpoch()));
    return image;
}

// The row's rectangle in viewport coordinates, which are the coordinates of the image Picture
// grabs.
QRect LineRect(TListBox* list, int row) { return list->visualRect(list->model()->index(row, 0)); }

QColor Colour(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// Pixels of the rectangle's left and right edge unlike the background: the
// focus rectangle's marks (text never reaches these columns here).
int EdgePixelsUnlike(const QImage& image, const QRect& rect, const QColor& background) {
    // Both columns are counted on every row, so a rectangle h pixels high gives at most 2h. The
    // tests treat more than h/2 as a drawn focus rectangle.
    int unlike = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x : {rect.left(), rect.right()}) unlike += Colour(image, x, y) != background;
    return unlike;
}

// The bounding columns of drawn pixels in a rectangle. With nothing unlike the background, Pixels
// stays 0 and Left and Right stay -1.
struct Ink {
    int Pixels = 0;
    int Left = -1;   // leftmost x of a pixel unlike the background
    int Right = -1;  // rightmost x of one
};

Ink InkOf(const QImage& image, const QRect& rect, const QColor& background) {
    Ink ink;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (Colour(image, x, y) != background) {
                ++ink.Pixels;
                // Left starts at -1, so the first hit must set it directly; std::min alone would
                // keep the -1.
                ink.Left = ink.Left < 0 ? x : std::min(ink.Left, x);
                ink.Right = std::max(ink.Right, x);
            }
    return ink;
}

TEST(ListDrawing, ASelectedResultLineKeepsItsColourOnTheWindowBackground) {
    struct Case {
        const char* Name;
        const TZeilenfarbe* Colour;
        bool Focused;
    };
    const Case cases[] = {
        {"red, list focused", &Rot, true},
        {"red, list not focused", &Rot, false},
        {"green, list focused", &Gruen, true},
    };
    // Each case builds a fresh window, so focus and selection from one case cannot carry over into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TwoListsWindow window;
        TListBox* list = window.Find("ListBox2");
        DrawLikeTheResultList(list);
        list->AddLine("OK: erste.txt", &Gruen);
        list->AddLine("Datei nicht gefunden: /sicherung/WWWWWMMMMM.txt", c.Colour);
        list->AddLine("OK: dritte.txt", &Gruen);
        list->Flush();
        list->SetItemIndex(1);
        // c.Focused picks whether focus goes to window.Result or to window.Source. ASSERT ends the
        // case if focus cannot be set, because the edge checks depend on it.
        ASSERT_TRUE(window.Focus(c.Focused ? window.Result : window.Source));

        const QImage image = Picture(list);
        const QRect line = LineRect(list, 1);
        const QColor base = list->palette().color(QPalette::Base);
        // Both the active and the inactive highlight are listed, because which one is used depends
        // on the window's activation. Neither may show anywhere inside the selected line.
        const QColor highlight[] = {list->palette().color(QPalette::Active, QPalette::Highlight),
                                    list->palette().color(QPalette::Inactive, QPalette::Highlight)};
        const QColor want(c.Colour->Red(), c.Colour->Green(), c.Colour->Blue());

        int strong = 0;
        // Leaving out one pixel on each side skips the focus rectangle's outline, which may differ
        // from both text colour and background.
        const QRect inside = line.adjusted(1, 1, -1, -1);
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QColor pixel = Colour(image, x, y);
                ASSERT_NE(pixel, highlight[0]) << x << "," << y;
                ASSERT_NE(pixel, highlight[1]) << x << "," << y;
                // Any other pixel must be antialiased text. t is its place between Base and the
                // line colour, taken from red, or from green when the two reds are equal. For
                // example, with a white Base and Rot, the reds match, so a pixel with green 64
                // gives t = (64 - 255) / (0 - 255) ≈ 0.75.
                if (pixel == base) continue;
                // Antialiased text over the background: a mix of the two only.
                const double t =
                    want.red() != base.red()
                        ? double(pixel.red() - base.red()) / (want.red() - base.red())
                        : double(pixel.green() - base.green()) / (want.green() - base.green());
                // Every channel must lie within 40 of the same mix, so a pixel tinted by a third
                // colour, such as a highlight, fails. With t = 0.75, Rot over white expects about
                // (255, 64, 64).
                const auto mix = [&](int w, int b) { return b + t * (w - b); };
                ASSERT_NEAR(pixel.red(), mix(want.red(), base.red()), 40) << x << "," << y;
                ASSERT_NEAR(pixel.green(), mix(want.green(), base.green()), 40) << x << "," << y;
                ASSERT_NEAR(pixel.blue(), mix(want.blue(), base.blue()), 40) << x << "," << y;
                // Pixels that are mostly text colour. Needing more than 20 of them shows the text
                // really carries its colour, beyond faint antialiased edges.
                strong += t > 0.7;
            }
        EXPECT_GT(strong, 20);
        // The text starts 20 pixels in: nothing drawn left of it.
        EXPECT_EQ(
            InkOf(image, QRect(line.left() + 1, inside.top(), 19, inside.height()), base).Pixels,
            0);
        // The selection shows only as the focus rectangle, and only while the
        // list has the keyboard focus.
        if (c.Focused)
            EXPECT_GT(EdgePixelsUnlike(image, line, base), line.height() / 2);
        else
            EXPECT_EQ(EdgePixelsUnlike(image, line, base), 0);
    }
}

TEST(ListDrawing, SourceLinesUseTheSelectionColoursOfTheSystem) {
    // The source list gets no OnDrawItem, so it is drawn by its own default path, and row 1 is
    // expected to look selected.
    TwoListsWindow window;
    TListBox* list = window.Find("ListBox1");
    list->AddLine("/daten/erste.txt");
    list->AddLine("/daten/zweite.txt");
    list->Flush();
    ASSERT_TRUE(window.Focus(list));

    const QImage image = Picture(list);
    const QPalette palette = list->palette();
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);

    const QRect selected = LineRect(list, 1);
    const QRect other = LineRect(list, 0);
    // Samples near the right end of each row at mid-height, clear of the one-pixel outline, where
    // only the row's background shows.
    EXPECT_EQ(Colour(image, selected.right() - 3, selected.center().y()), highlight);
    EXPECT_EQ(Colour(image, other.right() - 3, other.center().y()), base);
    // Text 2 pixels in: the first column of ink is near the left edge.
    const Ink selectedInk = InkOf(image, selected.adjusted(1, 1, -1, -1), highlight);
    EXPECT_GT(selectedInk.Pixels, 20);
    const Ink otherInk = InkOf(image, other, base);
    EXPECT_GT(otherInk.Pixels, 20);
    // Allows 2 to 4 pixels, so a font's side bearing can move the first inked column a little past
    // the 2-pixel text offset.
    EXPECT_GE(otherInk.Left, other.left() + 2);
    EXPECT_LE(otherInk.Left, other.left() + 4);
    EXPECT_GT(EdgePixelsUnlike(image, selected, highlight), selected.height() / 2);
    EXPECT_EQ(EdgePixelsUnlike(image, other, base), 0);
}

TEST(ListDrawing, AmpersandsAreDrawnAsPlainCharacters) {
    // With access-key processing, "&&&&&&&&" would come out as four
    // ampersands, as wide as the second line.
    TwoListsWindow window;
    TListBox* list = window.Find("ListBox1");
    // Eight literal ampersands must draw twice as many glyphs as the four on the next line.
    list->AddLine("&&&&&&&&");
    list->AddLine("&&&&");
    list->AddLine("");
    list->Flush();
    // Selecting the empty row 2 leaves rows 0 and 1 unselected, so both are measured against Base.
    list->SetItemIndex(2);

    const QImage image = Picture(list);
    const QColor base = list->palette().color(QPalette::Base);
    const Ink eight = InkOf(image, LineRect(list, 0), base);
    const Ink four = InkOf(image, LineRect(list, 1), base);
    const int ampersand = QFontMetrics(list->font()).horizontalAdvance(u'&');
    // Guards the width comparison: if row 1 had no ink at all, Right would be -1 and the
    // difference would mean nothing.
    ASSERT_GT(four.Right, 0);
    // Drawn literally, row 0 ends four ampersand advances further right than row 1. Access-key
    // processing would make both rows about equally wide.
    EXPECT_GT(eight.Right - four.Right, 3 * ampersand);
    EXPECT_GT(eight.Pixels, four.Pixels * 3 / 2);
}

TEST(ListDrawing, AnEmptyListWithTheFocusMarksItsFirstLine) {
    for (bool focused : {true, false}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        TwoListsWindow window;
        ASSERT_TRUE(window.Focus(focused ? window.Source : window.Result));
        const QImage image = Picture(window.Source);
        const QColor base = window.Source->palette().color(QPalette::Base);
        // Built by hand from LineHeight, because an empty model has no row for visualRect to give.
        const QRect first(0, 0, window.Source->viewport()->width(), TListBox::LineHeight);
        if (focused)
            EXPECT_GT(EdgePixelsUnlike(image, first, base), first.height() / 2);
        else
            EXPECT_EQ(EdgePixelsUnlike(image, first, base), 0);
        EXPECT_EQ(InkOf(image, first.adjusted(1, 1, -1, -1), base).Pixels, 0);
        // A 40-pixel band under the first line must stay empty, so nothing is drawn for rows that
        // do not exist.
        EXPECT_EQ(InkOf(image, QRect(0, TListBox::LineHeight, first.width(), 40), base).Pixels, 0);
    }
}

TEST(ListDrawing, LinesAreThirteenPixelsHigh) {
    TwoListsWindow window;
    // Both lists use TListBox::LineHeight, both as a row's height and as the step from one row's
    // top to the next.
    for (TListBox* list : {window.Source, window.Result}) {
        list->AddLine("a");
        list->AddLine("b");
        list->Flush();
        EXPECT_EQ(LineRect(list, 0).height(), TListBox::LineHeight);
        EXPECT_EQ(LineRect(list, 1).top() - LineRect(list, 0).top(), TListBox::LineHeight);
    }
}

}  // namespace
