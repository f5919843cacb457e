// Helpers shared by the conversion driver's sources
// (pgmio_f2p_driver*.cpp): frame-list housekeeping, the device-information
// questions the driver asks, and each waiting call through the binding in
// force of h/pgmio_f2p_seam.h (an empty entry runs the production call).
// Internal to the engine room.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGM_CHAIN_ELEMENT;
class ZOD_AVOICE;

// A waiting call through the binding in force (its production call when the
// binding leaves it empty).
#define F2P_SEAM_CALL(entry, ...) \
    pgmio_f2p_seam_dispatch(pgmio_f2p_seam().entry, pgmio_f2p_seam_production_##entry, __VA_ARGS__)

// (pgmio_f2p_delete_vectors and PGMIO_F2P_OWNED_FRAMES: pgmio_f2p_export.h.)

// Writes the vectors of `list` from its last to its first (the order they are
// sent), each as ceil(bits / 8) bytes, into `file`'s temporary file and
// commits it. False when the file could not be made, a write or the close
// failed, or the commit failed; the target is then as it was.
bool pgmio_f2p_write_sent_order(FIO_TEMP_OUTPUT& file, const std::deque<PGMIO_BIT_VECTOR*>& list);

// The bits of one bits after a whole chain: `computed` bytes, or the
// developer setting `setting` in their place (-1: none given), posting 210096
// when they differ. A negative setting pads nothing and the message says 0.
uint64_t pgmio_f2p_post_chain_pad_bits(int computed, int setting);

// The little-endian 32-bit word at `bytes` (debug lines).
uint32_t pgmio_f2p_le32(const unsigned char* bytes);

// The scheme of the setup's file options (25, none, without options).
PGMIO_CONFIG_SCHEME pgmio_f2p_setup_scheme(const PGMIO_CCF& setup);

// Device-information questions: the frame generator prepares the image's
// periphery and core sections; the device uses the firmware (CMF) slot.
bool pgmio_f2p_prepared_sections(const ZOD_AVOICE* device);
bool pgmio_f2p_uses_firmware_slot(const ZOD_AVOICE* device);

// The element's named option "sof_option_encryption" (false when absent).
bool pgmio_f2p_sof_option_encryption(PGM_CHAIN_ELEMENT* element);

// The CvP/HPS split of the first element of a page's column 0 (the page
// builder's step 3.7): `column` (the concatenated bitstream, reverse order)
// divided into `periphery` and `core`, both in reverse order. False after
// the failing step posted its message.
bool pgmio_f2p_split_element(PGMIO_CCF& setup, PGM_CHAIN_ELEMENT* element,
                             const std::deque<PGMIO_BIT_VECTOR*>& column, std::deque<PGMIO_BIT_VECTOR*>& periphery,
                             std::deque<PGMIO_BIT_VECTOR*>& core);
