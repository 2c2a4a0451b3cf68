#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "Zeilenfarbe.h"

// The lines of a list box: UTF-8 text kept compactly with an optional colour
// object per line that the list does not own. Consecutive lines mostly share
// a long start (the folder path), so each line is stored as the length of
// the start it shares with the line before and the rest of its bytes (front
// coding); every GroupLines-th line is stored whole, so reading any line
// decodes at most GroupLines records, and reading in order decodes one. The
// records live in byte blocks of up to 1 MiB that are filled one after the
// other and never moved, with no copy and no doubled reserve when the list
// grows; the index holds one place per group. Lines appended are held back
// and shown in one step by Commit(), so appending costs no view work.
class TListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TListModel(QObject* parent = nullptr);

    // O(1) amortised plus the copy of the text; tells no view.
    void Append(std::string_view text, const TZeilenfarbe* colour);
    // Makes the appended lines visible to the view (one row insertion).
    void Commit();
    // Removes every line and gives their memory back (a model reset).
    void Clear();

    // All lines, committed or not.
    int Count() const;
    // Lines the view knows of (committed).
    int Shown() const { return ShownRows; }
    // The text of a line; empty for an index outside [0, Count()).
    std::string Text(int index) const;
    // The same text, valid until the model is read or changed again.
    std::string_view TextView(int index) const;
    QString DisplayText(int index) const;
    // nullptr for a line without colour or an index outside [0, Count()).
    const TZeilenfarbe* Colour(int index) const;
    // Bytes reserved for the lines (capacity, not size).
    std::size_t MemoryUse() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the text, made on demand; ForegroundRole: a brush of the
    // line's colour, only for lines that have one.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct TBlock {
        std::unique_ptr<char[]> Bytes;
        std::size_t Size = 0;
        std::size_t Used = 0;
    };
    struct TPlace {  // where a record starts
        uint32_t Block;
        uint32_t Offset;
    };
    // The block a record of `size` bytes goes into, started when needed.
    TBlock& BlockFor(std::size_t size);
    // Decodes the record at `Cursor` into `CursorText` and moves past it.
    void ReadRecord() const;

    std::vector<TBlock> Blocks;
    std::vector<TPlace> Groups;  // the first record of every group
    // Only up to the last line with a colour: a list without colours costs nothing here.
    std::vector<const TZeilenfarbe*> Colours;
    std::string Last;  // the last line appended, which the next one shares its start with
    int Lines = 0;
    int ShownRows = 0;  // rows the view knows of

    // The line read last and where the record after it starts, so that
    // reading lines in order (painting, widening, saving) decodes each once.
    mutable int CursorLine = -1;
    mutable TPlace Cursor{0, 0};
    mutable std::string CursorText;
};
