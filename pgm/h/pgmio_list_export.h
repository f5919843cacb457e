// PGMIO_LIST<T>: the list template of the conversion setup, a standard
// vector with a virtual destructor and the setup's list operations. A list
// of pointers never deletes what its items point to; a list of values owns
// its items. Indexes are unsigned; -1 (all ones) is "the end" where an
// operation says so. Every operation fails quietly on a bad index.
//
// Callers: the conversion setup (chain columns of PGM_CHAIN_ELEMENT*, pages,
// data-file lists, flash layout records). The operations beyond the special
// members are defined in pgm/pgmio/setup/pgmio_cof_list.cpp for the setup's
// five instances (declared in pgmio_ccf_export.h).
#pragma once

#include <cstdint>
#include <vector>

#include "pgmio_export.h"

template <class T>
class PGMIO_EXPORT PGMIO_LIST : public std::vector<T> {
public:
    PGMIO_LIST() = default;
    // Copies the items (pointers as they are).
    PGMIO_LIST(const PGMIO_LIST& other) : std::vector<T>(other) {}
    // Frees only the list's own storage.
    virtual ~PGMIO_LIST() = default;
    // Copies the items unless `other` is this list.
    PGMIO_LIST& operator=(const PGMIO_LIST& other) {
        if (this != &other) std::vector<T>::operator=(other);
        return *this;
    }

    // Index -1 or the count appends; an index past the count fails and adds
    // nothing; otherwise inserts before the item at index.
    bool add_item(T& item, uint32_t index);
    // Index -1 or count - 1 removes the last item; an index past the last,
    // or any index on an empty list, fails. Objects are not deleted.
    bool del_item(uint32_t index);
    // The item at index; at or past the count one shared, read-only default
    // item of the instance.
    const T& get_item(uint32_t index) const;
    uint32_t n_items() const;
    // Moves the block of `count` items starting at `first` by `offset`
    // places (negative: towards the front), keeping its order. Fails when
    // the block does not lie inside the list or the target is outside it.
    bool move(int first, int count, int offset);
    // move(first, count, -1) and move(first, count, 1).
    bool move_up(int first, int count);
    bool move_down(int first, int count);
    // Removes every item; objects are not deleted.
    bool clr_list();
};
