#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An item id list of the shell-namespace layer: a run of item ids, each a
// 16-bit little-endian size that counts its own two bytes, followed by the
// item's name bytes; two zero bytes end the list. The empty list names the
// desktop. A value type: copies own their bytes, and an id is freed when its
// holder lets it go.
class TItemIdList {
public:
    // The empty list (the desktop).
    TItemIdList();

    // A list of one item id per name, in order. Throws std::length_error
    // when a name or the whole list does not fit the 16-bit sizes.
    static TItemIdList FromNames(const std::vector<std::string_view>& names);
    static TItemIdList FromName(std::string_view name);

    // Builds from raw bytes; stops at the terminator or where an item id
    // would run past the end, so damaged input gives a shorter list.
    static TItemIdList FromBytes(const uint8_t* data, size_t size);

    // Bytes of the item ids, without the terminator.
    uint16_t Size() const;
    // All bytes including the two-byte terminator.
    const uint8_t* Data() const { return Bytes.data(); }
    bool Empty() const { return Size() == 0; }
    size_t Count() const;

    // Name bytes of each item id, in order.
    std::vector<std::string> Names() const;
    // Name bytes of the first item id; empty for the empty list.
    std::string FirstName() const;
    // The first item id alone, as a list of one.
    TItemIdList First() const;
    // This list followed by the first item id of child. Throws
    // std::length_error when the result does not fit 16 bits.
    TItemIdList Append(const TItemIdList& child) const;

    // Gives the bytes back; the list is empty afterwards.
    void Release();

    friend bool operator==(const TItemIdList& a, const TItemIdList& b) {
        return a.Bytes == b.Bytes;
    }

private:
    std::vector<uint8_t> Bytes;
};
