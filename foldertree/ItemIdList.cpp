/*
 * Stores an item id list as one byte vector in the layout the header describes, and builds it from
 * names, from raw bytes or from another list. Every construction path either starts from the two
 * zero bytes or ends in Terminate, so the readers can walk ids until they reach a zero size. For
 * example, the names "a" and "bc" give 03 00 'a' 04 00 'b' 'c' 00 00, with Size 7 and Count 2.
 */
#include "ItemIdList.h"

#include <stdexcept>

namespace {
constexpr size_t HeaderSize = 2;
constexpr size_t MaxListSize = 0xFFFF;

// Sizes are little-endian, so the bytes 04 00 read as 4.
uint16_t ReadSize(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void AppendId(std::vector<uint8_t>& out, std::string_view name) {
    const size_t cb = name.size() + HeaderSize;
    // The two header bytes count toward the 16-bit size, so a name may hold at most 0xFFFD bytes.
    if (cb > MaxListSize) throw std::length_error("item id too long");
    out.push_back(uint8_t(cb & 0xFF));
    out.push_back(uint8_t(cb >> 8));
    out.insert(out.end(), name.begin(), name.end());
}

void Terminate(std::vector<uint8_t>& out) {
    // The limit is checked before the terminator is added. FromBytes stops below MaxListSize, so
    // it never throws here.
    if (out.size() > MaxListSize) throw std::length_error("item id list too long");
    out.push_back(0);
    out.push_back(0);
}
}  // namespace

// The bytes are only the terminator, which the readers need to find the end of an empty list.
TItemIdList::TItemIdList() : Bytes{0, 0} {}

TItemIdList TItemIdList::FromNames(const std::vector<std::string_view>& names) {
    TItemIdList list;
    list.Bytes.clear();
    for (std::string_view name : names) AppendId(list.Bytes, name);
    Terminate(list.Bytes);
    return list;
}

TItemIdList TItemIdList::FromName(std::string_view name) { return FromNames({name}); }

TItemIdList TItemIdList::FromBytes(const uint8_t* data, size_t size) {
    TItemIdList list;
    list.Bytes.clear();
    size_t pos = 0;
    while (pos + HeaderSize <= size) {
        const uint16_t cb = ReadSize(data + pos);
        // Each of these cases ends the list here and keeps what was read so far. A size below two
        // would never advance, an id past the input would read beyond it, and one past MaxListSize
        // would make Terminate throw.
        if (cb < HeaderSize || pos + cb > size || list.Bytes.size() + cb > MaxListSize) break;
        list.Bytes.insert(list.Bytes.end(), data + pos, data + pos + cb);
        pos += cb;
    }
    Terminate(list.Bytes);
    return list;
}

uint16_t TItemIdList::Size() const { return uint16_t(Bytes.size() - HeaderSize); }

size_t TItemIdList::Count() const {
    size_t count = 0;
    // Steps from size to size until it reaches the terminator's zero.
    for (size_t pos = 0; ReadSize(&Bytes[pos]) != 0; pos += ReadSize(&Bytes[pos])) ++count;
    return count;
}

std::vector<std::string> TItemIdList::Names() const {
    std::vector<std::string> names;
    for (size_t pos = 0; ReadSize(&Bytes[pos]) != 0; pos += ReadSize(&Bytes[pos])) {
        const uint16_t cb = ReadSize(&Bytes[pos]);
        names.emplace_back(reinterpret_cast<const char*>(&Bytes[pos + HeaderSize]),
                           cb - HeaderSize);
    }
    return names;
}

std::string TItemIdList::FirstName() const {
    const uint16_t cb = ReadSize(Bytes.data());
    if (cb == 0) return {};
    return std::string(reinterpret_cast<const char*>(&Bytes[HeaderSize]), cb - HeaderSize);
}

TItemIdList TItemIdList::First() const {
    const uint16_t cb = ReadSize(Bytes.data());
    // Reading only cb bytes makes FromBytes stop after the first id. On the empty list cb is zero,
    // so the result is empty.
    return FromBytes(Bytes.data(), cb);
}

TItemIdList TItemIdList::Append(const TItemIdList& child) const {
    TItemIdList list;
    // Drops this list's terminator before adding the child's first id. An empty child adds
    // nothing.
    list.Bytes.assign(Bytes.begin(), Bytes.end() - HeaderSize);
    const uint16_t cb = ReadSize(child.Bytes.data());
    list.Bytes.insert(list.Bytes.end(), child.Bytes.begin(), child.Bytes.begin() + cb);
    Terminate(list.Bytes);
    return list;
}

void TItemIdList::Release() { *this = TItemIdList(); }
