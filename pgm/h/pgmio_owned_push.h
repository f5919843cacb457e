// Puts a new object into a container of raw owning pointers (the lists of
// bit vectors, pages and chain elements the conversion roads hand around).
// The object stays owned by its std::unique_ptr until the container holds
// it: a container that cannot grow (std::bad_alloc) or a cancel's unwind
// through the call leaves no object behind, where `list.push_back(new T)`
// would lose it. Returns the object, now the container's.
#pragma once

#include <memory>

template <class CONTAINER, class T>
T* pgmio_push_back_owned(CONTAINER& container, std::unique_ptr<T> object) {
    container.push_back(object.get());
    return object.release();
}

template <class CONTAINER, class T>
T* pgmio_push_front_owned(CONTAINER& container, std::unique_ptr<T> object) {
    container.push_front(object.get());
    return object.release();
}
