// PGMIO_LIST<T>: the list template of the conversion setup, a standard
// vector with a virtual destructor. A list of pointers never deletes what its
// items point to; a list of values owns its items.
//
// Callers: the conversion setup (chain columns of PGM_CHAIN_ELEMENT*, pages,
// data-file lists, flash layout records).
#pragma once

#include <vector>

template <class T>
class PGMIO_LIST : public std::vector<T> {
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
};
