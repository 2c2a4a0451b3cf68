#include "ListModel.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <QBrush>
#include <QColor>

TListModel::TListModel(QObject* parent) : QAbstractListModel(parent) {}

namespace {

// Blocks start small, so that a short list costs little, and double up to
// this size; a longer line gets a block of its own length.
constexpr std::size_t FirstBlockSize = 4096;
constexpr std::size_t BlockSize = 1 << 20;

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

void TListModel::Append(std::string_view text, const TZeilenfarbe* colour) {
    TBlock& block = BlockFor(text.size());
    Places.push_back({static_cast<uint32_t>(Blocks.size() - 1), static_cast<uint32_t>(block.Used)});
    if (!text.empty()) std::memcpy(block.Bytes.get() + block.Used, text.data(), text.size());
    block.Used += text.size();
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
    std::vector<TBlock>().swap(Blocks);
    std::vector<TPlace>().swap(Places);
    std::vector<const TZeilenfarbe*>().swap(Colours);
    ShownRows = 0;
    endResetModel();
}

int TListModel::Count() const { return static_cast<int>(Places.size()); }

std::string_view TListModel::TextView(int index) const {
    if (index < 0 || index >= Count()) return {};
    const TPlace place = Places[index];
    const TBlock& block = Blocks[place.Block];
    const bool nextInBlock = index + 1 < Count() && Places[index + 1].Block == place.Block;
    const std::size_t end = nextInBlock ? Places[index + 1].Offset : block.Used;
    return std::string_view(block.Bytes.get() + place.Offset, end - place.Offset);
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
    std::size_t bytes = Blocks.capacity() * sizeof(TBlock) + Places.capacity() * sizeof(TPlace) +
                        Colours.capacity() * sizeof(const TZeilenfarbe*);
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
            if (const TZeilenfarbe* colour = Colours[index.row()])
                return QBrush(QColor(colour->Red(), colour->Green(), colour->Blue()));
            return {};
        default:
            return {};
    }
}
