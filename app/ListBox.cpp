#include "ListBox.h"

#include "ListBoxAccessible.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QColor>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPen>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTimer>

// ---------------------------------------------------------- TListBoxDelegate

// Draws the lines of one list box; reads the text straight from the box's
// model instead of going through QVariant.
class TListBoxDelegate : public QAbstractItemDelegate {
public:
    explicit TListBoxDelegate(TListBox& box) : QAbstractItemDelegate(&box), Box(box) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row();
        if (Box.OnDrawItem) {
            painter->save();
            painter->setClipRect(option.rect, Qt::IntersectClip);
            painter->setFont(option.font);
            Box.OnDrawItem(*painter, row, option.rect, option.state);
            painter->restore();
        } else {
            Box.DrawStandard(*painter, row, option.rect, option.state, option.palette);
        }
        // The view marks only its current line with HasFocus, and only while
        // it has the keyboard focus.
        if (option.state & QStyle::State_HasFocus) Box.DrawFocusRect(*painter, option.rect);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The view asks one line for the size of all (uniform sizes); the
        // width is that of the widest line so far, for horizontal scrolling.
        return QSize(Box.ContentWidth, TListBox::LineHeight);
    }

private:
    TListBox& Box;
};

// ------------------------------------------------------------------ TListBox

namespace {

// Room beside the text: the standard drawing starts it 2 pixels in, the
// result list's own drawing 20.
constexpr int TextRoom = 24;

}  // namespace

TListBox::TListBox(QWidget* parent) : QAbstractItemView(parent) {
    InstallListBoxAccessibility();
    setModel(&Model);
    Delegate = new TListBoxDelegate(*this);
    setItemDelegate(Delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TListBox::TellPartner);
    MeasureFont();
}

TListBox::~TListBox() {
    ScrollTogetherWith(nullptr);
    // The model is a member and goes before the view's base classes: detach
    // it first so that nothing in the view follows it while it is destroyed.
    // Detaching changes the selection: that is no user's Click, and the
    // window's handlers must not reach a list that is going away.
    Programmatic = true;
    blockSignals(true);
    setModel(nullptr);
}

void TListBox::ScrollTogetherWith(TListBox* other) {
    if (other == Partner || other == this) return;
    // Ties are one to one: whoever is tied now is set free first.
    for (TListBox* freed : {Partner, other ? other->Partner : nullptr}) {
        if (!freed) continue;
        freed->Partner->Partner = nullptr;
        freed->Partner = nullptr;
        freed->updateGeometries();
    }
    Partner = other;
    if (other) other->Partner = this;
    updateGeometries();
    if (other) {
        other->updateGeometries();
        TellPartner(verticalScrollBar()->value());
    }
}

int TListBox::TopIndex() const { return verticalScrollBar()->value(); }

void TListBox::TellPartner(int top) {
    if (!Partner || Following) return;
    // The partner's own change comes back here; it is not passed on again,
    // so a partner whose range is shorter for a moment does not pull this
    // list back.
    const QScopedValueRollback<bool> guard(Partner->Following, true);
    Partner->verticalScrollBar()->setValue(top);
}

int TListBox::FindLine(int from, bool forward, const std::function<bool(int)>& match) const {
    const int step = forward ? 1 : -1;
    for (int line = std::clamp(from, -1, Model.Count()); line >= 0 && line < Model.Count();
         line += step)
        if (match(line)) return line;
    return -1;
}

void TListBox::AddLine(std::string_view text, const TZeilenfarbe* colour) {
    Model.Append(text, colour);
    PendingSelect = true;
}

void TListBox::ShowAppended() {
    if (Model.Shown() == Model.Count()) return;
    WidenFor(Model.Shown(), Model.Count() - 1);
    Model.Commit();
    // The scroll range must cover the new lines before one is scrolled to;
    // this costs the same whatever the number of lines.
    doItemsLayout();
}

void TListBox::Flush() {
    // As in a terminal, the newest line is scrolled to only while the list
    // stands at its end: a user who scrolled back to read keeps the place
    // until they return to the end (by the scroll bar, the wheel or End).
    const QScrollBar& bar = *verticalScrollBar();
    const bool atEnd = bar.value() >= bar.maximum();
    ShowAppended();
    if (!PendingSelect) return;
    PendingSelect = false;
    SelectProgrammatically(Model.Count() - 1, atEnd);
}

void TListBox::Clear() {
    const QScopedValueRollback<bool> guard(Programmatic, true);
    PendingSelect = false;
    Model.Clear();
    ContentWidth = 0;
    doItemsLayout();
}

int TListBox::ItemIndex() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !selectionModel()->isSelected(current)) return -1;
    return current.row();
}

void TListBox::SetItemIndex(int index) {
    // A selection made now replaces the one an earlier AddLine asked for.
    PendingSelect = false;
    if (index >= Model.Shown() && index < Model.Count()) ShowAppended();
    SelectProgrammatically(index);
}

void TListBox::SelectProgrammatically(int index, bool scroll) {
    const QScopedValueRollback<bool> guard(Programmatic, true);
    // Qt's own handling of the new current line scrolls to it as well.
    const QScopedValueRollback<bool> holding(HoldScroll, !scroll);
    if (index < 0 || index >= Model.Shown()) {
        selectionModel()->clear();
        viewport()->update();
        return;
    }
    const QModelIndex line = Model.index(index);
    selectionModel()->setCurrentIndex(line, QItemSelectionModel::ClearAndSelect);
    if (scroll) scrollTo(line);
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    // Like a Windows list box, a line once selected cannot be unselected by
    // the user (Qt would let Ctrl+click or Ctrl+Space clear it), so the
    // selected line and the current line stay one.
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    if (event && event->type() == QEvent::MouseButtonRelease) return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void TListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    AnnounceLine(current);
}

void TListBox::AnnounceLine(const QModelIndex& line) {
    if (!QAccessible::isActive() || !line.isValid() || line.row() >= Model.Shown()) return;
    if (hasFocus()) AnnounceFocus(line);
    // One column and no header: the line's child index is its row.
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(line.row());
    QAccessible::updateAccessibility(&selection);
}

void TListBox::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    if (Programmatic) return;
    // The user's choice replaces the one an earlier AddLine asked for.
    PendingSelect = false;
    emit Click();
}

void TListBox::paintEvent(QPaintEvent* event) {
    QPainter canvas(viewport());
    const int rows = Model.Shown();
    if (rows == 0) {
        if (hasFocus()) DrawEmptyFocus(canvas);
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStyle::State state =
        option.state & ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (isEnabled())
        state |= QStyle::State_Enabled;
    else
        state &= ~QStyle::State_Enabled;
    if (isActiveWindow()) state |= QStyle::State_Active;
    // Like a Windows list box, the selection keeps the system colours
    // whether or not the list has the focus.
    option.palette.setCurrentColorGroup(isEnabled() ? QPalette::Active : QPalette::Disabled);

    const QModelIndex current = currentIndex();
    const bool focused = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QRect area = event->rect();
    const int first = std::max(0, RowAt(area.top()));
    const int last = std::min(rows - 1, RowAt(area.bottom()));
    for (int row = first; row <= last; ++row) {
        const QModelIndex line = Model.index(row);
        option.rect = visualRect(line);
        option.state = state;
        if (selectionModel()->isSelected(line)) option.state |= QStyle::State_Selected;
        if (focused && row == current.row()) option.state |= QStyle::State_HasFocus;
        Delegate->paint(&canvas, option, line);
    }
}

void TListBox::DrawEmptyFocus(QPainter& canvas) const {
    const QRect first(0, 0, viewport()->width(), LineHeight);
    canvas.fillRect(first, palette().brush(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                           QPalette::Base));
    DrawFocusRect(canvas, first);
}

void TListBox::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    if (Partner) Partner->updateGeometries();
    // A horizontal scroll bar that appears for a long line takes its room
    // from the viewport after the line was scrolled to: a selected line that
    // was wholly visible stays so, rather than ending up under the bar.
    const int visible = VisibleLines();
    if (visible == LastVisible) return;
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const int top = verticalScrollBar()->value();
    const bool wasShown = row >= top && row < top + LastVisible;
    LastVisible = visible;
    if (wasShown && row >= top + visible) scrollTo(currentIndex());
}

void TListBox::AnnounceFocus(const QModelIndex& line) {
    LineFocusDue = false;
    if (!QAccessible::isActive() || !line.isValid() || line.row() >= Model.Shown()) return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(line.row());
    QAccessible::updateAccessibility(&focus);
}

void TListBox::focusInEvent(QFocusEvent* event) {
    QAbstractItemView::focusInEvent(event);
    if (Model.Shown() == 0) viewport()->update(0, 0, viewport()->width(), LineHeight);
    // Qt tells of the list's focus after this handler and names no line;
    // the reader is told the current line after it, unless the event that
    // brought the focus (a click) moves it and tells of it itself.
    LineFocusDue = true;
    QTimer::singleShot(0, this, [this] {
        if (LineFocusDue && hasFocus()) AnnounceFocus(currentIndex());
        LineFocusDue = false;
    });
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    QAbstractItemView::keyPressEvent(event);
    // During a run the newest line is the current one while the user reads
    // further up, so End moves nothing; it still brings the view back to
    // that line, and the list follows the run again.
    if (event->key() == Qt::Key_End && currentIndex().isValid()) scrollTo(currentIndex());
}

void TListBox::focusOutEvent(QFocusEvent* event) {
    QAbstractItemView::focusOutEvent(event);
    if (Model.Shown() == 0) viewport()->update(0, 0, viewport()->width(), LineHeight);
}

void TListBox::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    MeasureFont();
    ContentWidth = 0;
    if (Model.Shown() > 0) WidenFor(0, Model.Shown() - 1);
    scheduleDelayedItemsLayout();
}

int TListBox::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight); }

int TListBox::SharedVisibleLines() const {
    return Partner ? std::min(VisibleLines(), Partner->VisibleLines()) : VisibleLines();
}

int TListBox::RowWidth() const { return std::max(ContentWidth, viewport()->width()); }

int TListBox::RowAt(int y) const {
    const int content = y + verticalOffset();
    // Rounds down for points above the first line too.
    return content >= 0 ? content / LineHeight : -1 - (-content - 1) / LineHeight;
}

QRect TListBox::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != &Model || index.column() != 0 ||
        index.row() >= Model.Shown())
        return {};
    return QRect(-horizontalOffset(), index.row() * LineHeight - verticalOffset(), RowWidth(),
                 LineHeight);
}

void TListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (HoldScroll || !index.isValid() || index.model() != &Model || index.row() >= Model.Shown())
        return;
    const int row = index.row();
    // Visible in both lists of a tie, which stand at the same top line.
    const int visible = SharedVisibleLines();
    QScrollBar& bar = *verticalScrollBar();
    int top = bar.value();
    switch (hint) {
        case EnsureVisible:
            if (row < top)
                top = row;
            else if (row >= top + visible)
                top = row - visible + 1;
            break;
        case PositionAtTop:
            top = row;
            break;
        case PositionAtBottom:
            top = row - visible + 1;
            break;
        case PositionAtCenter:
            top = row - visible / 2;
            break;
    }
    bar.setValue(top);
}

QModelIndex TListBox::indexAt(const QPoint& point) const {
    if (point.y() < 0) return {};
    const int row = RowAt(point.y());
    if (row >= Model.Shown()) return {};
    return Model.index(row);
}

QModelIndex TListBox::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = Model.Shown();
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return Model.index(cursorAction == MoveEnd ? rows - 1 : 0);
    // A page step ends on the last wholly visible line, as in a Windows list.
    const int page = std::max(1, VisibleLines() - 1);
    int row = current.row();
    switch (cursorAction) {
        case MoveUp:
        case MoveLeft:
        case MovePrevious:
            --row;
            break;
        case MoveDown:
        case MoveRight:
        case MoveNext:
            ++row;
            break;
        case MovePageUp:
            row -= page;
            break;
        case MovePageDown:
            row += page;
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = rows - 1;
            break;
    }
    return Model.index(std::clamp(row, 0, rows - 1));
}

int TListBox::horizontalOffset() const { return horizontalScrollBar()->value(); }

int TListBox::verticalOffset() const { return verticalScrollBar()->value() * LineHeight; }

bool TListBox::isIndexHidden(const QModelIndex&) const { return false; }

void TListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int rows = Model.Shown();
    const QRect area = rect.normalized();
    const int first = std::max(0, RowAt(area.top()));
    const int last = std::min(rows - 1, RowAt(area.bottom()));
    if (first > last) return;
    selectionModel()->select(QItemSelection(Model.index(first), Model.index(last)), command);
}

QRegion TListBox::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect visible = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.model() != &Model) continue;
        const QRect lines(-horizontalOffset(), range.top() * LineHeight - verticalOffset(),
                          RowWidth(), (range.bottom() - range.top() + 1) * LineHeight);
        region += lines.intersected(visible);
    }
    return region;
}

void TListBox::updateGeometries() {
    // Tied lists share the range of the one that shows fewer lines, so that
    // both can stand at every top line the other can.
    const int visible = SharedVisibleLines();
    QScrollBar& vertical = *verticalScrollBar();
    vertical.setSingleStep(1);
    vertical.setPageStep(visible);
    vertical.setRange(0, std::max(0, Model.Shown() - visible));
    // A partner that went further down while this list's range was shorter
    // (its lines shown first) is caught up with.
    if (Partner && Partner->verticalScrollBar()->value() > vertical.value() && !Following) {
        const QScopedValueRollback<bool> guard(Following, true);
        vertical.setValue(Partner->verticalScrollBar()->value());
    }
    QScrollBar& horizontal = *horizontalScrollBar();
    horizontal.setSingleStep(std::max(1, static_cast<int>(AsciiAdvance['x'])));
    horizontal.setPageStep(viewport()->width());
    horizontal.setRange(0, std::max(0, ContentWidth - viewport()->width()));
    QAbstractItemView::updateGeometries();
}

void TListBox::scrollContentsBy(int dx, int dy) {
    // dy comes in lines (the vertical bar counts lines), dx in pixels.
    viewport()->scroll(isRightToLeft() ? -dx : dx, dy * LineHeight);
}

QSize TListBox::viewportSizeHint() const { return QSize(ContentWidth, Model.Shown() * LineHeight); }

void TListBox::MeasureFont() {
    const QFontMetricsF metrics(font());
    for (std::size_t c = 0; c < AsciiAdvance.size(); ++c)
        AsciiAdvance[c] = static_cast<float>(metrics.horizontalAdvance(QChar(char16_t(c))));
    // Latin letters beyond ASCII are no wider than W or M, wide scripts take
    // about one em; the font's maxWidth would be an outlier glyph's.
    OtherAdvance =
        static_cast<float>(std::max({metrics.horizontalAdvance(QChar(u'W')),
                                     metrics.horizontalAdvance(QChar(u'M')), metrics.height()}));
}

double TListBox::EstimateWidth(std::string_view text) const {
    float width = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            width += AsciiAdvance[byte];
        else if (byte >= 0xC0)  // a lead byte; continuation bytes add nothing
            width += OtherAdvance;
    }
    return width;
}

void TListBox::WidenFor(int first, int last) {
    double widest = 0;
    for (int line = first; line <= last; ++line)
        widest = std::max(widest, EstimateWidth(Model.TextView(line)));
    ContentWidth = std::max(ContentWidth, static_cast<int>(std::ceil(widest)) + TextRoom);
}

void TListBox::DrawFocusRect(QPainter& canvas, const QRect& rect) const {
    // A dotted rectangle that inverts what is below it, so that it shows on
    // any background the line was drawn with (as the Windows focus
    // rectangle does).
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(Qt::white);
    pen.setWidth(1);
    pen.setDashPattern({1, 1});
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(rect.adjusted(0, 0, -1, -1));
    canvas.restore();
}

void TListBox::DrawStandard(QPainter& canvas, int index, const QRect& rect, QStyle::State state,
                            const QPalette& palette) const {
    const bool selected = state & QStyle::State_Selected;
    canvas.fillRect(rect, palette.brush(selected ? QPalette::Highlight : QPalette::Base));
    canvas.setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    canvas.setFont(font());
    // No Qt::TextShowMnemonic: "&" is an ordinary character in a file name.
    canvas.drawText(rect.adjusted(2, 0, 0, 0),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    Model.DisplayText(index));
}
