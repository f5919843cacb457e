// PGMIO_LIST<T> operations (pgm/h/pgmio_list_export.h) and their explicit
// instantiations for the conversion setup's five lists: data files, chain
// elements, pages, boot records and partitions. Called by PGMIO_CCF and by
// the callers of its list getters.
#include <algorithm>

#include "pgmio_ccf_export.h"
#include "pgmio_list_export.h"

namespace {

// The shared item get_item answers past the end. Read-only: a caller that
// wrote into it would change what every later out-of-range read sees.
template <class T>
const T& default_item() {
    static const T item{};
    return item;
}

}  // namespace

template <class T>
bool PGMIO_LIST<T>::add_item(T& item, uint32_t index) {
    const uint32_t count = n_items();
    if (index == UINT32_MAX || index == count) {
        this->push_back(item);
        return true;
    }
    if (index > count) return false;
    this->insert(this->begin() + index, item);
    return true;
}

template <class T>
bool PGMIO_LIST<T>::del_item(uint32_t index) {
    const uint32_t count = n_items();
    if (count == 0) return false;
    if (index == UINT32_MAX || index == count - 1) {
        this->pop_back();
        return true;
    }
    if (index > count - 1) return false;
    this->erase(this->begin() + index);
    return true;
}

template <class T>
const T& PGMIO_LIST<T>::get_item(uint32_t index) const {
    if (index >= n_items()) return default_item<T>();
    return (*this)[index];
}

template <class T>
uint32_t PGMIO_LIST<T>::n_items() const {
    return static_cast<uint32_t>(this->size());
}

template <class T>
bool PGMIO_LIST<T>::move_up(int first, int count) {
    return move(first, count, -1);
}

template <class T>
bool PGMIO_LIST<T>::move_down(int first, int count) {
    return move(first, count, 1);
}

template <class T>
bool PGMIO_LIST<T>::move(int first, int count, int offset) {
    if (first < 0 || count < 0) return false;
    const int64_t n = static_cast<int64_t>(this->size());
    const int64_t block_end = static_cast<int64_t>(first) + count;
    if (block_end > n) return false;
    const int64_t target = offset < 1 ? static_cast<int64_t>(first) + offset : block_end + offset;
    if (target < 0 || target > n) return false;
    // Moving the block keeps its order and that of the items it passes: a
    // rotation of the span between the block and the target.
    auto at = [this](int64_t i) { return this->begin() + static_cast<std::ptrdiff_t>(i); };
    if (offset > 0)
        std::rotate(at(first), at(block_end), at(target));
    else if (offset < 0)
        std::rotate(at(target), at(first), at(block_end));
    return true;
}

template <class T>
bool PGMIO_LIST<T>::clr_list() {
    this->clear();
    return true;
}

template class PGMIO_LIST<HEX_FILE>;
template class PGMIO_LIST<PGM_CHAIN_ELEMENT*>;
template class PGMIO_LIST<CCF_PAGE*>;
template class PGMIO_LIST<CCF_MBR>;
template class PGMIO_LIST<CCF_PARTITION>;

HEX_FILE_LIST::~HEX_FILE_LIST() = default;
