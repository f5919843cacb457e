// A test's replacement of one of the output writers' seam bindings
// (h/pgmio_output_seam.h): the binding in force is swapped for the test's
// and put back when the scope ends.
#pragma once

#include <utility>

template <class BINDING>
class BINDING_SCOPE {
public:
    BINDING_SCOPE(BINDING& slot, BINDING replacement) : m_slot(slot), m_previous(std::move(slot)) {
        m_slot = std::move(replacement);
    }
    ~BINDING_SCOPE() { m_slot = std::move(m_previous); }
    BINDING_SCOPE(const BINDING_SCOPE&) = delete;
    BINDING_SCOPE& operator=(const BINDING_SCOPE&) = delete;

private:
    BINDING& m_slot;
    BINDING m_previous;
};
