#include "ListModel.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "UiText.h"

#include <QBrush>
#include <QColor>

TListModel::TListModel(QObject* parent) : QAbstractListModel(parent) {}

namespace {

// Blocks start small, so that a short list costs little, and double up to
// this size; a longer line gets a block of its own length.
constexpr std::size_t FirstBlockSize = 4096;
constexpr std::size_t BlockSize = 1 << 20;
// Lines per group: every group starts with a line stored whole.
constexpr int GroupLines = 16;

}  // namespace

namespace {
// Asks the kernel to map a new block's pages in one call. Touched one page
// at a time by the appends, a block of text costs a page fault every 4 KiB,
// which on a virtual machine is most of what appending a line costs. Only a
// hint: where the kernel does not know it, the pages come one by one.
void PrefaultPages(char* bytes, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(bytes) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(bytes) + size) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}
}  // namespace

TListModel::TBlock& TListModel::BlockFor(std::size_t size) {
    if (!Blocks.empty() && Blocks.back().Size - Blocks.back().Used >= size) return Blocks.back();
    const std::size_t usual =
        Blocks.empty() ? FirstBlockSize : std::min(BlockSize, 2 * Blocks.back().Size);
    TBlock block;
    block.Size = std::max(usual, size);
    // Not zeroed: every byte is written before it is read.
    block.Bytes = std::make_unique_for_overwrite<char[]>(block.Size);
    PrefaultPages(block.Bytes.get(), block.Size);
    Blocks.push_back(std::move(block));
    return Blocks.back();
}

namespace {

// A record is the shared length and the rest's length as base-128 numbers,
// then the rest's bytes.
constexpr std::size_t MaxNumberBytes = 10;

std::size_t PutNumber(char* out, std::size_t value) {
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<char>(value);
    return n;
}

std::size_t GetNumber(const char*& in) {
    std::size_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*in++);
        value |= std::size_t(byte & 0x7F) << shift;
        if (byte < 0x80) return value;
    }
}

}  // namespace

void TListModel::Append(std::string_view text, const TZeilenfarbe* colour) {
    const bool whole = Lines % GroupLines == 0;
    std::size_t shared = 0;
    if (!whole) {
        const std::size_t limit = std::min(text.size(), Last.size());
        while (shared < limit && text[shared] == Last[shared]) ++shared;
    }
    const std::size_t rest = text.size() - shared;
    char header[2 * MaxNumberBytes];
    std::size_t headerSize = PutNumber(header, shared);
    headerSize += PutNumber(header + headerSize, rest);

    TBlock& block = BlockFor(headerSize + rest);
    if (whole)
        Groups.push_back(
            {static_cast<uint32_t>(Blocks.size() - 1), static_cast<uint32_t>(block.Used)});
    char* out = block.Bytes.get() + block.Used;
    std::memcpy(out, header, headerSize);
    if (rest) std::memcpy(out + headerSize, text.data() + shared, rest);
    block.Used += headerSize + rest;

    Last.resize(shared);
    Last.append(text.substr(shared));
    if (colour) {
        Colours.resize(std::size_t(Lines), nullptr);
        Colours.push_back(colour);
    }
    ++Lines;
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
    std::vector<TBlock>().swap(Blocks);
    std::vector<TPlace>().swap(Groups);
    std::vector<const TZeilenfarbe*>().swap(Colours);
    std::string().swap(Last);
    std::string().swap(CursorText);
    Lines = 0;
    CursorLine = -1;
    ShownRows = 0;
    endResetModel();
}

int TListModel::Count() const { return Lines; }

void TListModel::ReadRecord() const {
    // A record that did not fit into its block went to the start of the next.
    if (Cursor.Offset == Blocks[Cursor.Block].Used) Cursor = {Cursor.Block + 1, 0};
    const char* const bytes = Blocks[Cursor.Block].Bytes.get();
    const char* in = bytes + Cursor.Offset;
    const std::size_t shared = GetNumber(in);
    const std::size_t rest = GetNumber(in);
    CursorText.resize(shared);
    CursorText.append(in, rest);
    Cursor.Offset = static_cast<uint32_t>(in + rest - bytes);
}

std::string_view TListModel::TextView(int index) const {
    if (index < 0 || index >= Count()) return {};
    if (index != CursorLine) {
        if (index != CursorLine + 1 || CursorLine < 0) {
            // From the whole line that starts the group.
            CursorLine = index - index % GroupLines - 1;
            Cursor = Groups[std::size_t(index / GroupLines)];
        }
        while (CursorLine < index) {
            ReadRecord();
            ++CursorLine;
        }
    }
    return CursorText;
}

std::string TListModel::Text(int index) const { return std::string(TextView(index)); }

QString TListModel::DisplayText(int index) const {
    const std::string_view text = TextView(index);
    return ::Text(text);
}

const TZeilenfarbe* TListModel::Colour(int index) const {
    if (index < 0 || std::size_t(index) >= Colours.size()) return nullptr;
    return Colours[std::size_t(index)];
}

std::size_t TListModel::MemoryUse() const {
    std::size_t bytes = Blocks.capacity() * sizeof(TBlock) + Groups.capacity() * sizeof(TPlace) +
                        Colours.capacity() * sizeof(const TZeilenfarbe*) + Last.capacity() +
                        CursorText.capacity();
    for (const TBlock& block : Blocks) bytes += block.Size;
    return bytes;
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
            if (const TZeilenfarbe* colour = Colour(index.row()))
                return QBrush(QColor(colour->Red(), colour->Green(), colour->Blue()));
            return {};
        default:
            return {};
    }
}
