#include "ListBox.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemDelegate>
#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPen>
#include <QScopedValueRollback>
#include <QScrollBar>

// ---------------------------------------------------------------- TListModel

TListModel::TListModel(QObject* parent) : QAbstractListModel(parent) {}

void TListModel::Append(std::string_view text, const TZeilenfarbe* colour) {
    Offsets.push_back(Arena.size());
    Arena.append(text);
    Colours.push_back(colour);
}

void TListModel::Commit() {
    const int count = Count();
    if (count == ShownRows) return;
    beginInsertRows(QModelIndex(), ShownRows, count - 1);
    ShownRows = count;
    endInsertRows();
}

void TListModel::Clear() {
    beginResetModel();
    // Swapping with empty containers is what actually returns the memory;
    // clear() would keep the capacity of a million lines.
    std::string().swap(Arena);
    std::vector<uint64_t>().swap(Offsets);
    std::vector<const TZeilenfarbe*>().swap(Colours);
    ShownRows = 0;
    endResetModel();
}

int TListModel::Count() const { return static_cast<int>(Offsets.size()); }

std::string_view TListModel::TextView(int index) const {
    if (index < 0 || index >= Count()) return {};
    const std::size_t begin = Offsets[index];
    const std::size_t end = index + 1 < Count() ? Offsets[index + 1] : Arena.size();
    return std::string_view(Arena).substr(begin, end - begin);
}

std::string TListModel::Text(int index) const { return std::string(TextView(index)); }

QString TListModel::DisplayText(int index) const {
    const std::string_view text = TextView(index);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const TZeilenfarbe* TListModel::Colour(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return Colours[index];
}

std::size_t TListModel::MemoryUse() const {
    return Arena.capacity() + Offsets.capacity() * sizeof(uint64_t) +
           Colours.capacity() * sizeof(const TZeilenfarbe*);
}

int TListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ShownRows;
}

QVariant TListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= ShownRows) return {};
    switch (role) {
        case Qt::DisplayRole:
            return DisplayText(index.row());
        case Qt::ForegroundRole:
            if (const TZeilenfarbe* colour = Colours[index.row()])
                return QBrush(QColor(colour->Red(), colour->Green(), colour->Blue()));
            return {};
        default:
            return {};
    }
}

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

QPalette::ColorGroup GroupOf(QStyle::State state) {
    if (!(state & QStyle::State_Enabled)) return QPalette::Disabled;
    return (state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

}  // namespace

TListBox::TListBox(QWidget* parent) : QListView(parent) {
    setModel(&Model);
    Delegate = new TListBoxDelegate(*this);
    setItemDelegate(Delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Fixed);
    setLayoutMode(QListView::SinglePass);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setDragEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MeasureFont();
}

TListBox::~TListBox() {
    // The model is a member and goes before the view's base classes: detach
    // it first so that nothing in the view follows it while it is destroyed.
    // Detaching changes the selection: that is no user's Click, and the
    // window's handlers must not reach a list that is going away.
    Programmatic = true;
    blockSignals(true);
    setModel(nullptr);
}

void TListBox::AddLine(std::string_view text, const TZeilenfarbe* colour) {
    Model.Append(text, colour);
    PendingSelect = true;
}

void TListBox::ShowAppended() {
    if (Model.Shown() == Model.Count()) return;
    WidenFor(Model.Shown(), Model.Count() - 1);
    Model.Commit();
}

void TListBox::Flush() {
    ShowAppended();
    if (!PendingSelect) return;
    PendingSelect = false;
    SelectProgrammatically(Model.Count() - 1);
}

void TListBox::Clear() {
    const QScopedValueRollback<bool> guard(Programmatic, true);
    PendingSelect = false;
    Model.Clear();
    ContentWidth = 0;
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

void TListBox::SelectProgrammatically(int index) {
    const QScopedValueRollback<bool> guard(Programmatic, true);
    if (index < 0 || index >= Model.Shown()) {
        selectionModel()->clear();
        viewport()->update();
        return;
    }
    const QModelIndex line = Model.index(index);
    selectionModel()->setCurrentIndex(line, QItemSelectionModel::ClearAndSelect);
    scrollTo(line);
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

void TListBox::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    if (Programmatic) return;
    // The user's choice replaces the one an earlier AddLine asked for.
    PendingSelect = false;
    emit Click();
}

void TListBox::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (Model.Shown() != 0 || !hasFocus()) return;
    QPainter canvas(viewport());
    const QRect first(0, 0, viewport()->width(), LineHeight);
    canvas.fillRect(first, palette().brush(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                           QPalette::Base));
    DrawFocusRect(canvas, first);
}

void TListBox::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    if (Model.Shown() == 0) viewport()->update(0, 0, viewport()->width(), LineHeight);
}

void TListBox::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    if (Model.Shown() == 0) viewport()->update(0, 0, viewport()->width(), LineHeight);
}

void TListBox::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    MeasureFont();
    ContentWidth = 0;
    if (Model.Shown() > 0) WidenFor(0, Model.Shown() - 1);
    scheduleDelayedItemsLayout();
}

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
    const QPalette::ColorGroup group = GroupOf(state);
    const bool selected = state & QStyle::State_Selected;
    canvas.fillRect(rect, palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
    canvas.setPen(palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    canvas.setFont(font());
    // No Qt::TextShowMnemonic: "&" is an ordinary character in a file name.
    canvas.drawText(rect.adjusted(2, 0, 0, 0),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    Model.DisplayText(index));
}
