/*
 * Builds the main window from the layout tables given by WindowSpec, ControlTable and
 * SaveDialogSpec, and fits a window's frame into a screen's free area. BuildFormLayout sets the
 * window's name, title, place, size and font, then makes one widget per table row through
 * MakeControl and styles it from the row's flags; the save-dialog row configures the given dialog
 * instead of making a widget. Tab positions are collected while the rows are read and chained once
 * every control exists.
 */
#include "FormLayout.h"

#include "BitBtn.h"
#include "ControlTable.h"
#include "FolderTree.h"
#include "FormRunView.h"
#include "GroupRadioButton.h"
#include "ListBox.h"
#include "SaveDialog.h"
#include "UiText.h"

#include <QCheckBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QStyle>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The layout's font is a Windows bitmap font; Liberation Sans has its metrics.
void SubstituteFonts(const QString& family) {
    // Only the first call's family is substituted; every later call returns at once.
    static bool done = false;
    if (done) return;
    done = true;
    QFont::insertSubstitutions(family,
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

// A theme icon when the desktop theme has one, otherwise the style's standard icon; glNone gives
// an empty icon.
QIcon Glyph(TGlyph glyph, const QStyle& style) {
    switch (glyph) {
        case glClose:
            return QIcon::fromTheme(QStringLiteral("window-close"),
                                    style.standardIcon(QStyle::SP_DialogCloseButton));
        case glRetry:
            return QIcon::fromTheme(QStringLiteral("view-refresh"),
                                    style.standardIcon(QStyle::SP_BrowserReload));
        case glAbort:
            return QIcon::fromTheme(QStringLiteral("process-stop"),
                                    style.standardIcon(QStyle::SP_BrowserStop));
        case glNone:
            break;
    }
    return {};
}

void ApplySaveDialogSettings(TSaveDialog& saveDialog) {
    const TSaveDialogSpec& dialog = SaveDialogSpec();
    QStringList filters;
    // Filters come as name and pattern pairs: {"Text", "*.txt", "All", "*"} gives "Text (*.txt)"
    // and "All (*)"; an odd last entry is skipped.
    for (size_t i = 0; i + 1 < dialog.Filters.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(Text(dialog.Filters[i]),
                                                 Text(dialog.Filters[i + 1]));
    saveDialog.SetDefaultExt(Text(dialog.DefaultExt));
    saveDialog.SetFileName(Text(dialog.FileName));
    saveDialog.SetFilters(filters);
}

QWidget* MakeControl(const TControlRow& row, QWidget& form, const TShellSources& shell) {
    switch (row.Kind) {
        case ckLabel: {
            auto* label = new QLabel(&form);
            // Paths are shown as they are: no markup, no access keys.
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        case ckFolderTree:
            // The tree brings its own look (indentation, selection colours).
            return new TFolderTree(&form, shell);
        case ckCheckBox: {
            auto* box = new QCheckBox(Text(row.Caption), &form);
            box->setChecked(row.Checked);
            return box;
        }
        case ckRadioButton: {
            // Siblings of one parent: one group.
            auto* radio = new TGroupRadioButton(Text(row.Caption), &form);
            radio->setChecked(row.Checked);
            return radio;
        }
        case ckListBox:
            return new TListBox(&form);
        case ckBitBtn: {
            auto* button = new TBitBtn(Text(row.Caption), &form);
            button->setIcon(Glyph(row.Glyph, *form.style()));
            return button;
        }
        case ckSaveDialog:
            // The save dialog is no widget; BuildFormLayout handles its row before it would call
            // here.
            break;
    }
    return nullptr;
}
}  // namespace

void BuildFormLayout(QWidget& form, const TShellSources& shell, TSaveDialog& saveDialog) {
    const TWindowSpec& window = WindowSpec();
    form.setObjectName(Text(window.Name));
    form.setWindowTitle(Text(window.Caption));
    SubstituteFonts(Text(window.FontFamily));
    QFont font(Text(window.FontFamily));
    font.setPixelSize(window.FontPixelSize);
    form.setFont(font);
    // Place and size are set before any control is made; the controls take absolute geometry from
    // the table.
    form.move(window.Left, window.Top);
    form.resize(window.OuterWidth, window.OuterHeight);

    std::vector<std::pair<int, QWidget*>> tabOrder;
    for (const TControlRow& row : ControlTable()) {
        if (row.Kind == ckSaveDialog) {
            ApplySaveDialogSettings(saveDialog);
            continue;
        }
        QWidget* control = MakeControl(row, form, shell);
        control->setObjectName(Text(row.Name));
        control->setGeometry(row.Left, row.Top, row.Width, row.Height);
        if (row.RedText) {
            // A fresh palette with only WindowText set, so the control keeps every other colour it
            // inherits.
            QPalette palette;
            palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
            control->setPalette(palette);
        }
        if (row.Bold) {
            // Only the weight is set; family and size stay the window's.
            QFont bold;
            bold.setBold(true);
            control->setFont(bold);
        }
        // Labels take their caption through SetCaption, so their width fits the text; the other
        // kinds took theirs in MakeControl.
        if (auto* label = qobject_cast<QLabel*>(control))
            TFormRunView::SetCaption(*label, Text(row.Caption));
        control->setEnabled(row.Enabled);
        if (!row.Visible) control->hide();
        // Rows with a negative TabOrder stay out of the chain.
        if (row.TabOrder >= 0) tabOrder.emplace_back(row.TabOrder, control);
    }

    // Positions 3, 1, 2 sort to 1, 2, 3 and are chained 1 to 2, then 2 to 3.
    std::sort(tabOrder.begin(), tabOrder.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
}

QRect PlaceOnScreen(const QRect& frame, const QRect& area) {
    // An empty area leaves the frame as it is.
    if (area.isEmpty() || area.contains(frame)) return frame;
    // Example: with the area at 0,0 and 1920x1040, a 400x300 frame at 1800,100 gets its left
    // clamped to 1920 - 400 = 1520 and keeps its top of 100. A 2000-wide frame at -50 shrinks to
    // 1920 and goes to left 0.
    const QSize size = frame.size().boundedTo(area.size());
    const int left = std::clamp(frame.left(), area.left(), area.right() + 1 - size.width());
    const int top = std::clamp(frame.top(), area.top(), area.bottom() + 1 - size.height());
    return QRect(QPoint(left, top), size);
}
