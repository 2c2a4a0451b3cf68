#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QStyle>

#include "Zeilenfarbe.h"

// The lines of a list box: UTF-8 text kept compactly (one byte arena and an
// offset per line, so a million lines stay small) with an optional colour
// object per line that the list does not own. Lines appended are held back
// and shown in one step by Commit(), so appending costs no view work.
class TListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TListModel(QObject* parent = nullptr);

    void Append(std::string_view text, const TZeilenfarbe* colour);
    // Makes the appended lines visible to the view (one row insertion).
    void Commit();
    void Clear();

    // All lines, committed or not.
    int Count() const;
    std::string Text(int index) const;
    const TZeilenfarbe* Colour(int index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::string Arena;
    std::vector<uint64_t> Offsets;  // start of each line; Arena.size() ends the last
    std::vector<const TZeilenfarbe*> Colours;
    int Shown = 0;  // rows the view knows of
};

// An owner-drawn list box with a fixed line height of 13 pixels.
class TListBox : public QListView {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

    TListModel& Items() { return Model; }
    const TListModel& Items() const { return Model; }

    // Appends a line and makes it the selected line (shown at the next Flush).
    void AddLine(std::string_view text, const TZeilenfarbe* colour = nullptr);
    // Shows the lines appended since the last flush and selects and scrolls
    // to the newest one.
    void Flush();
    void Clear();

    int Count() const { return Model.Count(); }
    // The selected line, -1 for none.
    int ItemIndex() const;
    // Selects a line from the program: scrolls it into view, no Click.
    void SetItemIndex(int index);

    // When set, draws each line instead of the standard drawing (the
    // window's owner-draw handler). The focus rectangle is still drawn by
    // the list after the line, while it has the keyboard focus.
    using TDrawItem = std::function<void(QPainter& canvas, int index, const QRect& rect,
                                         QStyle::State state)>;
    TDrawItem OnDrawItem;

signals:
    // The user changed the selection, by mouse or keyboard.
    void Click();

private:
    TListModel Model;
    bool PendingSelect = false;
    bool Programmatic = false;
};
