// The programming-image writer: one conversion's logical pages to the
// configuration-device programming file and the raw outputs, with its
// firmware and remote-update phase and its raw output phase.
//
// Defined in pgm/pgmio/flash/. Callers: the conversion engine (through its
// seam), the output dispatch and the update-file writer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_LOGICAL_PAGE;
class ZOD_AVOICE;

// A page's frames that no later step of the writer reads (no raw output
// phase reads them, no firmware page is placed) are released as soon as the
// page is placed in the configuration device's memory: the page keeps its
// columns, empty.
bool pgmio_write_bitstream(std::vector<PGMIO_LOGICAL_PAGE*>& pages, std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages,
                           PGMIO_CCF* setup, std::vector<std::string>* receipt, uint32_t compression_ratio);
// One page of get_width() columns; the frames go to the last column, copied.
bool pgmio_write_bitstream_from_frames(std::deque<PGMIO_BIT_VECTOR*>& frames, PGMIO_CCF* setup,
                                       const ZOD_AVOICE* device, std::vector<std::string>* receipt,
                                       uint32_t compression_ratio);
// As pgmio_write_bitstream_from_frames, but the frames move into the page
// instead of being copied (the deque is left empty, the frames are freed with
// the page): for a caller whose frames are a whole bitstream it has no further
// use for. Each frame is written as its copy would be, with its compression,
// encryption and padding marks and its generator block type cleared.
bool pgmio_write_bitstream_taking_frames(std::deque<PGMIO_BIT_VECTOR*>& frames, PGMIO_CCF* setup,
                                         const ZOD_AVOICE* device, std::vector<std::string>* receipt,
                                         uint32_t compression_ratio);
// One page; column i from columns[i], copied.
bool pgmio_write_bitstream_from_columns(std::vector<std::deque<PGMIO_BIT_VECTOR*>*> columns, PGMIO_CCF* setup,
                                        const ZOD_AVOICE* device, std::vector<std::string>* receipt,
                                        uint32_t compression_ratio);

// The raw output phase of the writer: tabular text, raw binary, hexadecimal
// records, the raw programming data of an SDM SRAM image, the fault-injection
// file and the DAT file of page 0's bitstream, each with its receipt line.
// `status` is the writer's status when the phase starts; the answer is the
// writer's result.
// Whether the raw output phase of the setup reads page 0's frames.
bool pgmio_raw_outputs_read_frames(PGMIO_CCF* setup);
bool pgmio_write_raw_outputs(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF* setup,
                             std::vector<std::string>* receipt, uint32_t compression_ratio, bool status);
