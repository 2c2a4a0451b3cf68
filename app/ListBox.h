#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include <QAbstractItemView>
#include <QPainter>
#include <QString>
#include <QStyle>

#include "ListModel.h"
#include "Zeilenfarbe.h"

class TListBoxDelegate;

// An owner-drawn list box with a fixed line height of 13 pixels and a single
// selected line. Every geometry follows from the fixed line height, so
// showing new lines costs nothing for the lines already shown. Vertical
// scrolling is by whole lines, horizontal by pixels up to the widest line.
// Two lists can be tied to scroll vertically together (ScrollTogetherWith),
// each keeping its own horizontal scroll bar.
class TListBox : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int LineHeight = 13;

    explicit TListBox(QWidget* parent = nullptr);
    ~TListBox() override;

    TListModel& Items() { return Model; }
    const TListModel& Items() const { return Model; }

    // Appends a line and makes it the selected line (shown at the next Flush).
    // Costs no view work.
    void AddLine(std::string_view text, const TZeilenfarbe* colour = nullptr);
    // Shows the lines appended since the last flush and selects the newest
    // one, unless a selection was made after it was added; scrolls to it
    // only when the list stood at its end (its last line in view) before,
    // so that a user who scrolled back keeps their place. Costs O(lines
    // appended since the last flush). Emits no Click.
    void Flush();
    // Removes all lines and frees their memory. Emits no Click.
    void Clear();

    int Count() const { return Model.Count(); }
    // The selected line, -1 for none.
    int ItemIndex() const;
    // Selects a line from the program: scrolls it into view, no Click.
    // An index outside [0, Count()) leaves no line selected. Lines appended
    // but not yet flushed are shown first when the index is among them.
    void SetItemIndex(int index);

    // When set, draws each line instead of the standard drawing (the
    // window's owner-draw handler). `state` carries State_Selected and, for
    // the current line while the list has the keyboard focus, State_HasFocus.
    // The painter is clipped to the line's rectangle, has the list's font and
    // is restored afterwards. The focus rectangle is still drawn by the list
    // after the line, while it has the keyboard focus. The list's own
    // background (the Windows "window" colour) is palette().color(QPalette::Base);
    // QPalette::Window is the colour of the window's face.
    using TDrawItem =
        std::function<void(QPainter& canvas, int index, const QRect& rect, QStyle::State state)>;
    TDrawItem OnDrawItem;

    // Ties the vertical scrolling of this list and `other` (two lists whose
    // line n belongs together): a wheel turn, a drag of the scroll bar, a
    // key or a selection that scrolls one scrolls the other to the same top
    // line. Both get the vertical range of the one that shows fewer lines,
    // so that they can always stand at the same line. One partner each; a
    // second call replaces the first, nullptr ends the tie, and so does
    // the destruction of either list.
    void ScrollTogetherWith(TListBox* other);
    // The line shown at the top, 0 for an empty list.
    int TopIndex() const;

    // The first line at or after `from` (forward) or at or before it
    // (backward) for which `match` holds, -1 for none. Searches every line,
    // shown or not yet flushed.
    int FindLine(int from, bool forward, const std::function<bool(int)>& match) const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    // The user changed the selection, by mouse or keyboard.
    void Click();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    QSize viewportSizeHint() const override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TListBoxDelegate;

    // Tells assistive technology which line is now the current one: as the
    // focused line while the list has the keyboard focus, and as the
    // selected line whether it has or not (the run and the other list move
    // it). A screen reader then reads the line, not only the list.
    void AnnounceLine(const QModelIndex& line);
    // Tells assistive technology that line is the focused one.
    void AnnounceFocus(const QModelIndex& line);

    // Shows the appended lines, widening the scroll range for them first.
    void ShowAppended();
    // Selects index (none when outside the shown lines), scrolled into view
    // when scroll is set.
    void SelectProgrammatically(int index, bool scroll = true);
    // Lines wholly visible in the viewport, at least 1.
    int VisibleLines() const;
    // Lines wholly visible in this list and in its partner: what both can
    // show at the same top line.
    int SharedVisibleLines() const;
    // Sets the partner's top line to `top`, ours.
    void TellPartner(int top);
    int RowWidth() const;
    int RowAt(int y) const;  // unclamped
    void MeasureFont();
    // An upper estimate of a line's drawn width in pixels, from per-character
    // advances (no text layout, so it stays cheap for every line).
    double EstimateWidth(std::string_view text) const;
    void WidenFor(int first, int last);
    // Draws the focus rectangle the way the list marks its current line.
    void DrawFocusRect(QPainter& canvas, const QRect& rect) const;
    void DrawStandard(QPainter& canvas, int index, const QRect& rect, QStyle::State state,
                      const QPalette& palette) const;
    void DrawEmptyFocus(QPainter& canvas) const;

    TListModel Model;
    TListBoxDelegate* Delegate = nullptr;
    TListBox* Partner = nullptr;
    bool Following = false;  // taking the partner's top line
    int LastVisible = 0;     // VisibleLines() at the last resize
    bool PendingSelect = false;
    bool Programmatic = false;
    bool HoldScroll = false;  // a selection that leaves the view where it is
    std::array<float, 128> AsciiAdvance{};
    float OtherAdvance = 0;  // for every character outside ASCII
    int ContentWidth = 0;    // widest line estimated so far, indent included
    // The list got the keyboard focus and no line has been announced since.
    bool LineFocusDue = false;
};
