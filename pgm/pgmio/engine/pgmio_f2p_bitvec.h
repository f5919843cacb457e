// The frame-list transforms of PGMIO_F2P that follow a device table (the
// embedded-RAM locations, the first-stage redundancy addresses), taking the
// table itself: the members in pgmio_f2p_bitvec.cpp fetch the device's table
// and call these, and the tests drive them with tables made by hand.
#pragma once

#include <cstdint>
#include <deque>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"

// Drops the frames of embedded memories: table entries from the last down
// to the second of memory type 1, by start column descending, each
// removing (and deleting) m_col_size vectors at C + m_start_column +
// m_add_cnt_rev_offset of the list as the earlier removals left it, C the
// first core frame. The ranges are collected first and the list compacted
// in one pass. A range past the list is an internal error.
void pgmio_f2p_remove_memory_frames(const PGMIO_ERAM_LOCATIONS* table, uint16_t n_entries,
                                    std::deque<PGMIO_BIT_VECTOR*>& frames);

// Reverses, for every entry with address-counter bits (entry 0 included),
// the m_n_add_cnt_bits vectors at C + m_start_column + m_add_cnt_rev_offset,
// C the first core or D4 frame; a start met twice is reversed once. A range
// past the list is an internal error.
void pgmio_f2p_reverse_address_counter_frames(const PGMIO_ERAM_LOCATIONS* table, uint16_t n_entries,
                                              std::deque<PGMIO_BIT_VECTOR*>& frames);

// The first-stage code of one redundancy frame: mode | dist << 2 of the
// first stage address whose image bit (F × y + x, F the image's frame count
// of `frame_bits` bits) is 1, mode 3 upward and 1 downward; else
// default_dist << 2. A coordinate past the image is an internal error.
uint8_t pgmio_f2p_d4_encoding(const PGMIO_BITFIELD& image, uint32_t frame_bits, const PGMIO_D4_I_STAGE_LIST& stages,
                              uint8_t default_dist);

// Carries what a packet vector keeps of the vector it was cut from, or gives
// back when unpacked: padding and the seven compression and encryption
// markers (the type is given at construction). Used by packetize_bitstream
// and reverse_packetized_bitstream.
void pgmio_f2p_copy_packet_attributes(const PGMIO_BIT_VECTOR& from, PGMIO_BIT_VECTOR& to);
