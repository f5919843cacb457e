// Shared by the STAPL writer's source files: the internal-error macro of
// PGMIO_JAM (module "PGMIO", the writer's source name), the post of a
// catalog message, and the element of a MARROWICK device's speed-mode image.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"

// The CvP core bitstream file of `element` in a JTAG-chain output: in the
// output's folder, "<output base>.core.rbf" when `chain` holds no other CvP
// element; with several, each its own "<output base>_<K>.core.rbf", K the
// element's place among the chain's CvP elements in chain order (1 for the
// first), so no core file replaces another. Defined in
// pgmio_jam_bitstream.cpp; used by the STAPL writer and the unified engine.
std::string pgmio_jam_core_rbf_path(const FIO_PATH& output, const std::vector<PGM_CHAIN_ELEMENT*>* chain,
                                    const PGM_CHAIN_ELEMENT* element);

#define JAM_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_jam", __LINE__)

// Posts a catalog message made by one of the pgmio_msg_* factories and
// frees it.
template <class T>
void jam_post(T* message) {
    std::unique_ptr<T> owned(message);
    owned->post();
}

// A chain element read from the speed-mode image `image` in place of
// `element` (same operation mask and position); null, with the reader's
// message posted, when the image cannot be read.
inline std::unique_ptr<PGM_CHAIN_ELEMENT> pgmio_jam_speed_mode_element(const PGM_CHAIN_ELEMENT* element,
                                                                       const std::string& image,
                                                                       bool create_bitstream) {
    auto replacement = std::make_unique<PGM_CHAIN_ELEMENT>();
    replacement->set_path(FIO_PATH(image));
    replacement->set_operation_mask(element->get_operation_mask());
    replacement->set_position(element->get_position());
    if (!PGM_CHAIN_ELEMENT::create_chain_element(replacement.get(), true, nullptr, create_bitstream)) return nullptr;
    return replacement;
}

class PGMIO_JAM;

// The key-programming steps of the chain's key-programming elements of the
// SRAM families (pgmio_ekp_sequence.h), declared for the template's
// procedures after the key and fuse arrays (nothing without such an
// element): A226 five integers a step (kind, value, wait, expected bits,
// mask), the devices in position order; per chain element the step count
// (A227) and the status register length (A228); the status reads' data,
// expected bits and mask (A229-A231); a one-bit A110 or A108 where the
// data generator writes no key or fuse array. False, with 210009 posted, for
// a device whose status register is not 1-32 bits long.
bool pgmio_jam_write_ekp_steps(PGMIO_JAM& w, std::ostream& out);

// The start-up the SRAM devices and the flash loaders' devices take at the
// end of an action, as the SVF file closes: the start-up instruction (V512)
// and its wait in microseconds (V517: the largest of 5 and the start-up
// waits of the devices with a bitstream). Defined in pgmio_jam_sections.cpp;
// written by the SRAM configuration section and, in a serial-flash file
// without the loader's configuration, by the serial-flash section.
void pgmio_jam_write_startup_constants(PGMIO_JAM& w, std::ostream& out);

// The data the OLVAN7000 procedures need beside A21 and A22, declared after
// them (pgmio_jam_eeprom.cpp): the class's instruction codes and waits, per
// chain element its register lengths and the code it takes when it has no
// part in a scan, per word line which elements take part, and, in A22's
// layout, the silicon-id read's expected bits and mask, the verify masks
// and the bits a blank device reads back.
bool pgmio_jam_write_7k_procedure_data(PGMIO_JAM& w, std::ostream& out);

// The instruction chain element k (device 1 first) takes in a scan it has
// no part in, as the SVF writer's instruction scans give it: the OLVAN7000
// class's idle code (62) for a device of that class, -1 (BYPASS) for any
// other. Defined in pgmio_jam_eeprom.cpp; the OLVAN7000 and OLVAN7000AE
// sections declare it per element.
int pgmio_jam_idle_instruction(PGMIO_JAM& w, unsigned int k);

// The operations (`operation`) under which the OLVAN7000 section collects
// those arrays; apl_array_number names them.
constexpr int JAM_7K_SILICON_ID = 20;
constexpr int JAM_7K_SILICON_ID_MASK = 21;
constexpr int JAM_7K_VERIFY_MASK = 22;
constexpr int JAM_7K_BLANK = 23;
// The OLVAN7000AE section's declarations for the template's procedures,
// after the programming data A50: the class's instruction codes and waits
// (V260-V275), per chain element the word-line select and data register
// lengths (A260, A261), the word lines each takes part in (A262), its ISP
// entry instruction (A263), the silicon-id read's expected bits and mask
// (A264, A265), the done-bit word line (A266), the word-line thresholds of
// the algorithm (A267) and the verify mask of every word line (A269, at
// A50's places) and the instruction of an element that takes no part
// (A1300). False when memory is refused. Defined in pgmio_jam_7kae.cpp.
bool pgmio_jam_write_7kae_procedure_data(PGMIO_JAM& w, std::ostream& out);
