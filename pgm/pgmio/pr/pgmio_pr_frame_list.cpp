// PGMIO_PR_FRAME_LIST: the frame lists of the direct PR flow (element i is
// frame number i; the list owns its frames), with the bytewise operations
// the flow combines them by: AND, OR, AND NOT in place and a deep inverted
// copy. Every operation works on whole frames in 64-bit words
// (pgmio_pr_frame_ops.h).
//
// Callers: the direct flow (pgmio_pr_bits_direct.cpp) and its tests.
#include <memory>
#include <utility>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_frame_ops.h"
#include "pgmio_owned_push.h"

namespace {

// The frame's byte count; its bit size must be whole bytes.
size_t whole_bytes(const PGMIO_BIT_VECTOR* frame) {
    const uint64_t num_bits = frame->get_bit_size();
    PGMIO_PR_BITS_REQUIRE(num_bits % 8 == 0, "num_bits % 8 == 0");
    return static_cast<size_t>(num_bits / 8);
}

// Calls op(this frame, other frame, bytes) for each pair of frames after the
// size checks every binary list operation shares.
template <class OP>
void for_each_pair(PGMIO_PR_BV_LIST& lhs, const PGMIO_PR_BV_LIST& rhs, OP op) {
    PGMIO_PR_BITS_REQUIRE(lhs.size() == rhs.size(), "m_bv_list.size() == rhs.m_bv_list.size()");
    auto iter_rhs = rhs.begin();
    for (PGMIO_BIT_VECTOR* frame : lhs) {
        const size_t n = whole_bytes(frame);
        PGMIO_PR_BITS_REQUIRE(frame->get_bit_size() == (*iter_rhs)->get_bit_size(),
                        "num_bits == (*iter_rhs)->get_bit_size()");
        op(frame->get_base_address(), (*iter_rhs)->get_base_address(), n);
        ++iter_rhs;
    }
}

}  // namespace

PGMIO_PR_FRAME_LIST::PGMIO_PR_FRAME_LIST(const PGMIO_PR_FRAME_LIST& other) { other.copy_to(*this); }

PGMIO_PR_FRAME_LIST& PGMIO_PR_FRAME_LIST::operator=(const PGMIO_PR_FRAME_LIST& other) {
    if (this != &other) {
        PGMIO_PR_FRAME_LIST copy(other);
        std::swap(m_bv_list, copy.m_bv_list);
    }
    return *this;
}

PGMIO_PR_FRAME_LIST::PGMIO_PR_FRAME_LIST(PGMIO_PR_FRAME_LIST&& other) noexcept
    : m_bv_list(std::move(other.m_bv_list)) {
    other.m_bv_list.clear();
}

PGMIO_PR_FRAME_LIST& PGMIO_PR_FRAME_LIST::operator=(PGMIO_PR_FRAME_LIST&& other) noexcept {
    if (this != &other) {
        clear();
        std::swap(m_bv_list, other.m_bv_list);
    }
    return *this;
}

PGMIO_PR_FRAME_LIST::~PGMIO_PR_FRAME_LIST() { clear(); }

void PGMIO_PR_FRAME_LIST::apply(const PGMIO_PR_FRAME_LIST& rhs, uint32_t op) {
    PGMIO_PR_BITS_REQUIRE(op < NUM_BITWISE_OPS, "op < NUM_BITWISE_OPS");
    if (this == &rhs) return;
    if (op == PR_BITWISE_AND)
        for_each_pair(m_bv_list, rhs.m_bv_list, [](uint8_t* x, const uint8_t* y, size_t n) {
            pgmio_pr_ops::and_bytes(x, x, y, n);
        });
    else
        for_each_pair(m_bv_list, rhs.m_bv_list, [](uint8_t* x, const uint8_t* y, size_t n) {
            pgmio_pr_ops::or_bytes(x, x, y, n);
        });
}

void PGMIO_PR_FRAME_LIST::and_not(const PGMIO_PR_FRAME_LIST& rhs) {
    if (this == &rhs) {
        // X AND NOT X: every byte becomes 0.
        for (PGMIO_BIT_VECTOR* frame : m_bv_list) {
            const size_t n = whole_bytes(frame);
            if (n != 0) std::memset(frame->get_base_address(), 0, n);
        }
        return;
    }
    for_each_pair(m_bv_list, rhs.m_bv_list, [](uint8_t* x, const uint8_t* y, size_t n) {
        pgmio_pr_ops::and_not_bytes(x, x, y, n);
    });
}

PGMIO_PR_FRAME_LIST PGMIO_PR_FRAME_LIST::inverted() const {
    PGMIO_PR_FRAME_LIST result;
    for (const PGMIO_BIT_VECTOR* frame : m_bv_list) {
        const size_t n = whole_bytes(frame);
        PGMIO_BIT_VECTOR* copy =
            pgmio_push_back_owned(result.m_bv_list, std::make_unique<PGMIO_BIT_VECTOR>(*frame));
        pgmio_pr_ops::not_bytes(copy->get_base_address(), copy->get_base_address(), n);
    }
    return result;
}

void PGMIO_PR_FRAME_LIST::clear() {
    for (PGMIO_BIT_VECTOR* frame : m_bv_list) delete frame;
    m_bv_list.clear();
}

void PGMIO_PR_FRAME_LIST::copy_to(PGMIO_PR_FRAME_LIST& other) const {
    // Counted, so that copying a list onto its own end copies each frame once.
    const size_t n = m_bv_list.size();
    for (size_t i = 0; i < n; ++i)
        pgmio_push_back_owned(other.m_bv_list, std::make_unique<PGMIO_BIT_VECTOR>(*m_bv_list[i]));
}
