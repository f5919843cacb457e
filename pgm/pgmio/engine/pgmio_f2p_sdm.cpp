// Secure-device-manager data of the conversion engine: unpacking packetized
// vectors (the inverse of packetize_bitstream in pgmio_f2p_bitvec.cpp) and
// the pointer lists of firmware descriptors, computed from a page list and
// written through the image assembler's descriptor editor. Called by the page
// writers when they lay out firmware, remote-update and decision-firmware
// images, and edit packetized data.
//
// Unpacking is one allocation per vector and one memcpy per 8 KiB payload;
// each input vector is freed as soon as its replacement exists, so the peak
// stays near one copy of the list plus one vector.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "pgmio_ccf_export.h"
#include "pgmio_f2p_bitvec.h"
#include "pgmio_cmf_descriptor.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_name_tables.h"

namespace {

using FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;
using POINTERS = std::vector<uint64_t>;

// Payload of one full packet; the last packet of a vector may carry less.
constexpr uint64_t PACKET_PAYLOAD_BYTES = 8192;
// A full packet is a 4-byte header and its payload: 8 * (8192 + 4) = 65568 bits. The packet counts
// below divide by this and round up.
constexpr uint64_t PACKET_BITS = 8 * (PACKET_PAYLOAD_BYTES + 4);

// Both 0 and all ones mark an empty pointer slot, so neither may be shifted by an offset.
bool pointer_set(uint64_t value) { return value != 0 && value != ~uint64_t{0}; }

// Whole bytes only: bits beyond the last full byte are not counted. The walks sum these sizes, so
// each position they compute is a byte offset.
uint64_t byte_size(const PGMIO_BIT_VECTOR* v) { return v->get_bit_size() / 8; }

// For trace text only. The bounds check lets a type beyond the name table print as "?" instead of
// indexing past its end.
const char* type_name(const PGMIO_BIT_VECTOR* v) {
    const uint32_t t = v->get_type();
    return t < PGMIO_BIT_VECTOR_TYPE_NAMES.size() ? PGMIO_BIT_VECTOR_TYPE_NAMES[t] : "?";
}

// Vectors the walks carry without a pointer: the assembler's data (24) and
// the pad bytes a developer setting puts behind a chain's bitstream (a
// padding frame), which lie in the file all the same.
bool is_carried(uint32_t type) { return type == 24 || type == PGMIO_PADDING_FRAME; }

// Types that get an entry of their own in a descriptor's main pointer list. Type 20 is in this set
// too, but the two upgrade walks catch it earlier because it also feeds the decision list.
bool is_main_section(uint32_t type) {
    switch (type) {
        case 16: case 17: case 19: case 20: case 21: case 26: case 27:
            return true;
        default:
            return false;
    }
}

// The one place the lists of a page list reach the image assembler. A
// descriptor the assembler's editor refuses (too short for its fields) keeps
// its bytes; the editor's checks are its own business.
void write_pointers(PGMIO_BIT_VECTOR* descriptor, POINTERS main, POINTERS decision, POINTERS puf, POINTERS fs) {
    (void)BITASM_MGR::update_cmf_main_image_pointers(descriptor->get_base_address(), byte_size(descriptor),
                                               std::move(main), std::move(decision), std::move(puf),
                                               std::move(fs));
}

// The decision pointers go into the decision-firmware descriptor, when the
// walk found any.
void write_decision_pointers(PGMIO_BIT_VECTOR* descriptor, POINTERS decision, POINTERS puf) {
    // This return comes before the null check on purpose of order: a list without a decision
    // descriptor is acceptable as long as no decision pointer was collected. The PUF pointers are
    // then not written here either.
    if (decision.empty()) return;
    pgmio_trace(2, "Update decision cmf main image pointer (include offset), pointer count = %zu", decision.size());
    F2P_REQUIRE(descriptor != nullptr, "dcmf_bv != NULL");
    // In this descriptor the decision pointers take the main list's place, and its own decision
    // list stays empty.
    write_pointers(descriptor, std::move(decision), {}, std::move(puf), {});
}

// The format must take the 64-bit value first and the type name second. Order of calls is order in
// the list, so callers add entries in walk order.
void add_trace(POINTERS& list, uint64_t value, const char* format, const PGMIO_BIT_VECTOR* v) {
    list.push_back(value);
    pgmio_trace(2, format, value, type_name(v));
}

}  // namespace

// Replaces each vector in the list by one without its packet headers. The old vectors are deleted,
// so a pointer to one of them kept elsewhere dangles after this call.
void PGMIO_F2P::reverse_packetized_bitstream(BV_LIST& list) {
    // Every vector is checked before the first is replaced.
    for (const PGMIO_BIT_VECTOR* v : list) {
        const uint64_t n_bits = v->get_bit_size();
        // Rounded up, so a short last packet counts. A vector of 66400 bits (one full packet and
        // one of 4 + 100 bytes) gives 2.
        const uint64_t n_packets = (n_bits + PACKET_BITS - 1) / PACKET_BITS;
        // Keeps the unsigned subtraction in the second loop from wrapping round to a huge size. An
        // empty vector passes with 0 packets and comes out empty.
        F2P_REQUIRE(n_bits >= 32 * n_packets, "num_bits >= 32 * num_packets");
    }
    // The loop variable is a reference to the list's slot, which is what lets the assignment at
    // the end swap the vector in place.
    for (PGMIO_BIT_VECTOR*& v : list) {
        const uint64_t n_bits = v->get_bit_size();
        const uint64_t n_packets = (n_bits + PACKET_BITS - 1) / PACKET_BITS;
        // The 66400-bit vector from the example shrinks by 2 * 32 bits to 66336, which is 8292
        // payload bytes, copied below as 8192 and then 100.
        auto* out = new PGMIO_BIT_VECTOR(n_bits - 32 * n_packets, false, v->get_type());
        // The payload bytes are exactly the input's bytes less 4 per packet,
        // so every read below stays inside the input.
        const uint64_t n_out = (out->get_bit_size() + 7) / 8;
        const unsigned char* from = v->get_base_address();
        unsigned char* to = out->get_base_address();
        for (uint64_t done = 0; done < n_out;) {
            const uint64_t payload = std::min(PACKET_PAYLOAD_BYTES, n_out - done);
            // The first 4 bytes of each packet are stepped over and only what follows is copied,
            // so the output is the payloads joined without gaps.
            std::memcpy(to + done, from + 4, payload);
            from += 4 + payload;
            done += payload;
        }
        // Must come before the delete, since it still reads the input vector.
        pgmio_f2p_copy_packet_attributes(*v, *out);
        delete v;
        v = out;
    }
}

// Shifts the pointers already stored in one descriptor by `offset`, or zeroes the main ones when
// `clear` is set. False means the bytes are too short, the count is out of range, or the
// assembler's editor refused the change.
bool PGMIO_F2P::offset_cmf_main_image_pointers(unsigned char* data, uint64_t n_bytes, uint64_t offset, bool clear) {
    F2P_REQUIRE(data != nullptr, "cmf_data");
    // The count comes from the descriptor's own bytes, which may be a user's
    // raw binary file: it must not drive reads past the main pointers' area.
    if (n_bytes < PGMIO_CMF_POINTERS_END) return false;
    // Read as signed, so a stored 0xFFFFFFFF is -1 and counts as no main pointers rather than four
    // billion.
    const auto count = static_cast<int32_t>(gen_load_le32(data + PGMIO_CMF_MAIN_COUNT_AT));
    const uint64_t n_main = count > 0 ? static_cast<uint64_t>(count) : 0;
    // Bounds the reads in the loop below, which step 8 bytes per pointer from the start of the
    // main area.
    if (n_main > PGMIO_CMF_MAX_MAIN_POINTERS) return false;
    // Taken after the checks, so a malformed descriptor still gives false. Nothing is rewritten
    // for offset 0, whatever `clear` says.
    if (offset == 0) return true;

    pgmio_trace(2, "Offset cmf main image pointer offset 0x%08llx", static_cast<unsigned long long>(offset));
    pgmio_trace(2, "\t+ main image pointers");
    POINTERS main;
    main.reserve(n_main);
    for (uint64_t i = 0; i < n_main; ++i) {
        const uint64_t old = gen_load_le64(data + PGMIO_CMF_MAIN_POINTERS_AT + 8 * i);
        // Main pointers are shifted without a test for empty slots, because the count already says
        // how many are in use.
        main.push_back(clear ? 0 : old + offset);
        pgmio_trace(2, clear ? "\t\t0x%08llx -> 0x%08x" : "\t\t0x%08llx -> 0x%08llx",
                    static_cast<unsigned long long>(old), static_cast<unsigned long long>(main.back()));
    }
    pgmio_trace(2, "\t+ decision pointers");
    POINTERS decision;
    // The first slot decides for the whole group: if it is empty, no decision list is passed on at
    // all.
    if (pointer_set(gen_load_le64(data + PGMIO_CMF_DECISION_POINTERS_AT))) {
        for (uint64_t i = 0; i < PGMIO_CMF_N_DECISION_POINTERS; ++i) {
            const uint64_t old = gen_load_le64(data + PGMIO_CMF_DECISION_POINTERS_AT + 8 * i);
            // Within a group in use, an empty slot keeps its 0 or all ones. Adding the offset
            // would turn it into a plausible address.
            decision.push_back(pointer_set(old) ? old + offset : old);
            pgmio_trace(2, "\t\t0x%08llx -> 0x%08llx", static_cast<unsigned long long>(old),
                        static_cast<unsigned long long>(decision.back()));
        }
    }
    return BITASM_MGR::update_cmf_main_image_pointers(data, n_bytes, std::move(main), std::move(decision), {}, {});
}

// Lists are walked from back to front, because the last vector lies at the lowest address and must
// be the leading descriptor. With `upgrade_image` set, the upgrade section's descriptors are
// filled in first, and its size then tells where the main image starts. The options are a copy, so
// changes made here do not reach the caller.
void PGMIO_F2P::update_cmf_main_image_pointers(PGMIO_CCF& setup, BV_LIST& list, uint64_t offset,
                                               CMF_UPDATE_OPTIONS options) {
    F2P_REQUIRE(!list.empty(), "vector_list.size() > 0");
    F2P_REQUIRE(list.back()->get_type() == PGMIO_CMF_DESCRIPTOR,
                "(*(vector_list.rbegin()))->get_type() == PGMIO_CMF_DESCRIPTOR");
    const PGMIO_FILE_OPTIONS* file_options = setup.get_file_options();
    F2P_REQUIRE(file_options != nullptr, "file_options != NULL");

    // The upgrade section: its pointers, and its size U.
    uint64_t upgrade_bytes = 0;
    if (options.upgrade_image) {
        pgmio_trace(2, "Update upgrade cmf main image pointer offset 0x%08llx",
                    static_cast<unsigned long long>(offset));
        POINTERS upgrade_main;
        POINTERS decision;
        PGMIO_BIT_VECTOR* first = nullptr;
        PGMIO_BIT_VECTOR* decision_descriptor = nullptr;
        uint32_t n_descriptors = 0;
        uint64_t at = 0;
        // The walk runs up to the third descriptor, keeping in `at` the distance from the start of
        // the list. With sizes 0x1000 (descriptor), 0x1000 (descriptor), 0x8000 (type 20) and
        // offset 0x100000, the main list becomes 0x101000, 0x102000, 0x10A000 and the decision
        // list 0x102000.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            PGMIO_BIT_VECTOR* v = *it;
            const uint32_t type = v->get_type();
            if (type == PGMIO_CMF_DESCRIPTOR) {
                ++n_descriptors;
                // The leading descriptor receives the pointers, so it gets no entry for itself.
                if (n_descriptors == 1) {
                    first = v;
                } else {
                    add_trace(upgrade_main, at + offset, "\t+ add address 0x%08llx (%s)", v);
                    if (n_descriptors == 2) decision_descriptor = v;
                    // Leaves before this descriptor's size is added, so `at` ends as the size of
                    // the upgrade section alone, 0xA000 in the example. The third descriptor is
                    // where the main walk resumes.
                    if (n_descriptors == 3) break;
                }
            } else if (type == 20) {
                add_trace(upgrade_main, at + offset, "\t+ add address 0x%08llx (%s)(also store in dcmf)", v);
                decision.push_back(at + offset);
            } else {
                F2P_REQUIRE(is_carried(type), "Unknown bv type");
            }
            at += byte_size(v);
        }
        write_pointers(first, std::move(upgrade_main), {}, {}, {});
        write_decision_pointers(decision_descriptor, std::move(decision), {});
        upgrade_bytes = at;
    }

    pgmio_trace(2, "Update cmf main image pointer offset 0x%08llx", static_cast<unsigned long long>(offset));
    auto start = list.rbegin();
    uint64_t base = 0;
    if (options.upgrade_image && !options.main_from_start) {
        // Steps over the same vectors using the same byte sizes, so the sum meets `upgrade_bytes`
        // exactly at a vector boundary.
        for (uint64_t skipped = 0; skipped < upgrade_bytes && start != list.rend(); ++start)
            skipped += byte_size(*start);
        // `sum` below starts from 0 at the main image, so the skipped bytes must be added back
        // through `base`.
        base = upgrade_bytes;
    }
    pgmio_trace(2, "\tInitial boot info offset 0x%08llx", static_cast<unsigned long long>(base));

    const bool absolute_page = static_cast<uint32_t>(setup.get_addr_scheme(0)) != 0;
    POINTERS puf;
    uint64_t puf_counted = 0;
    const auto puf_partitions = setup.get_partitions(PGMIO_COF_TREE_ITEM_TYPE(11));
    if (!puf_partitions.empty()) {
        const uint64_t puf_size = puf_partitions.front().m_size;
        if (options.include_puf_block) {
            puf_counted = puf_size;
            pgmio_trace(2, "\tInclude PUF data block offset 0x%08llx", static_cast<unsigned long long>(puf_size));
        }
        if (options.add_puf_copies) {
            // Relative addressing is dropped once PUF copies are added, so the main pointers below
            // become real addresses instead of zeros.
            options.use_relative_address = false;
            const uint32_t a = absolute_page ? file_options->get_puf_start_address() : static_cast<uint32_t>(offset);
            // The two copies share the partition, each taking half: a size of 0x10000 puts the
            // second at `a` + 0x8000.
            puf = {a, a + puf_size / 2};
        }
    } else if (file_options->get_puf_start_address() != 0) {
        const uint64_t a = file_options->get_puf_start_address();
        // Without a partition there is no size to halve, so the distance between the copies is
        // fixed. Relative addressing keeps the caller's setting here.
        puf = {a, a + 0x8000};
    }
    for (size_t i = 0; i < puf.size(); ++i)
        pgmio_trace(2, i == 0 ? "\t+ add address 0x%08x (PUF Data copy 0)" : "\t+ add address 0x%08x (PUF Data copy 1)",
                    static_cast<unsigned long long>(puf[i]));

    POINTERS fs;
    if (file_options->get_file_system_size() != 0) {
        // The editor gets the pair as start address, then size in 512-byte blocks: 0x100000 bytes
        // become 0x800. A remainder below 512 is dropped.
        fs = {file_options->get_file_system_start_address(), uint64_t{file_options->get_file_system_size()} >> 9};
        pgmio_trace(2, "\t+ add address 0x%08x (File System address)", static_cast<unsigned long long>(fs[0]));
        pgmio_trace(2, "\t+ add size 0x%08x (File System size in 512 bytes block)",
                    static_cast<unsigned long long>(fs[1]));
    }
    if (options.use_relative_address) pgmio_trace(2, " Using relative address");

    POINTERS main;
    PGMIO_BIT_VECTOR* target = nullptr;
    uint64_t sum = 0;
    for (auto it = start; it != list.rend(); ++it) {
        PGMIO_BIT_VECTOR* v = *it;
        const uint32_t type = v->get_type();
        if (type == PGMIO_CMF_DESCRIPTOR) {
            // With several descriptors on the walk, the last one met is the one written.
            target = v;
            // A descriptor's size goes into `base`, not `sum`, so it counts only if this option is
            // set, and never for an absolute page.
            if (options.include_descriptor_size) base += byte_size(v);
            continue;
        }
        if (is_main_section(type)) {
            // For offset 0x20000, 0x10000 counted PUF bytes and `base` 0xB000, the first section
            // gets 0x3B000, and one behind a 0x4000-byte section gets 0x3F000. An absolute page
            // leaves out PUF and `base`, giving 0x20000 and 0x24000. Relative addressing still
            // adds one entry per section, so the count stays right.
            const uint64_t pointer = options.use_relative_address ? 0
                                     : absolute_page             ? sum + offset
                                                                 : offset + puf_counted + sum + base;
            add_trace(main, pointer, "\t+ add address 0x%08llx (%s)", v);
        } else {
            F2P_REQUIRE(is_carried(type), "Unknown bv type");
        }
        // Carried vectors add to the sum as well; otherwise every pointer behind them would be too
        // low.
        sum += byte_size(v);
    }
    // Fails also when the upgrade section took up the whole list and left no descriptor for the
    // main image.
    F2P_REQUIRE(target != nullptr, "cmf_bv != NULL");
    write_pointers(target, std::move(main), {}, std::move(puf), std::move(fs));
}

// Fills in an upgrade image's descriptors in one walk from the back of the list. Three lists grow
// side by side: `ucmf` holds distances from the start of the list, while `legacy` and `decision`
// hold the same positions plus `offset`. `legacy` is filled only when no application image is
// included.
void PGMIO_F2P::update_upgrade_cmf_main_image_pointers(BV_LIST& list, uint64_t offset, bool include_factory_image,
                                                       bool include_app_image, const PGMIO_FILE_OPTIONS* options) {
    F2P_REQUIRE(!list.empty(), "vector_list.size() > 0");
    F2P_REQUIRE(list.back()->get_type() == PGMIO_CMF_DESCRIPTOR,
                "(*(vector_list.rbegin()))->get_type() == PGMIO_CMF_DESCRIPTOR");
    F2P_REQUIRE(include_factory_image || include_app_image, "include_factory_image || include_app_image");
    pgmio_trace(2, "Update upgrade cmf main image pointer offset 0x%08llx ", static_cast<unsigned long long>(offset));

    // Without options all three values are 0, which below means no PUF and no file system
    // pointers.
    const uint64_t puf_start = options != nullptr ? options->get_puf_start_address() : 0;
    const uint64_t fs_start = options != nullptr ? options->get_file_system_start_address() : 0;
    const uint64_t fs_size = options != nullptr ? options->get_file_system_size() : 0;
    POINTERS ucmf;
    POINTERS legacy;
    POINTERS decision;
    POINTERS puf;
    PGMIO_BIT_VECTOR* first = nullptr;
    PGMIO_BIT_VECTOR* decision_descriptor = nullptr;
    uint32_t n_descriptors = 0;
    uint64_t at = 0;
    auto it = list.rbegin();
    while (it != list.rend()) {
        PGMIO_BIT_VECTOR* v = *it;
        const uint32_t type = v->get_type();
        if (type == PGMIO_CMF_DESCRIPTOR) {
            ++n_descriptors;
            if (n_descriptors == 1) {
                first = v;
            } else if (n_descriptors == 2) {
                add_trace(ucmf, at, "\t+ add ucmf address 0x%08llx (%s)", v);
                if (!include_app_image) add_trace(legacy, at + offset, "    + add ucmf legacy address 0x%08llx (%s)", v);
                decision_descriptor = v;
                if (puf_start != 0) {
                    // Set only once a second descriptor is met, so a list with a single descriptor
                    // gets no PUF pointers.
                    puf = {puf_start, puf_start + 0x8000};
                    pgmio_trace(2, "    + add cmf address 0x%08x (PUF Data copy 0)", puf[0]);
                    pgmio_trace(2, "    + add cmf address 0x%08x (PUF Data copy 1)", puf[1]);
                }
            } else if (n_descriptors == 3) {
                if (!include_factory_image) {
                    // The 0 holds the factory image's place, so the application image keeps its
                    // position in the list. With the third descriptor at 0xA000, the entries added
                    // are 0 and 0xA000.
                    add_trace(ucmf, 0, "\t+ add ucmf address 0x%08llx (%s)", v);
                    add_trace(ucmf, at, "\t+ add ucmf address 0x%08llx (%s)", v);
                } else {
                    add_trace(ucmf, at, "\t+ add ucmf address 0x%08llx (%s)", v);
                    if (!include_app_image)
                        add_trace(legacy, at + offset, "    + add ucmf legacy address 0x%08llx (%s)", v);
                }
            } else {
                // A fourth or later descriptor is accepted only when both images are included.
                F2P_REQUIRE(include_factory_image && include_app_image, "include_factory_image && include_app_image");
                add_trace(ucmf, at, "\t+ add ucmf address 0x%08llx (%s)", v);
                // The nested image this descriptor leads, up to the next
                // descriptor, with relative main pointers.
                PGMIO_BIT_VECTOR* nested = v;
                // Added after the pointer was recorded, so that pointer names the descriptor
                // itself and `at` moves on to its first section.
                at += byte_size(v);
                pgmio_trace(2, "\tInclude cmf section to boot info offset 0x%08llx (cmf size 0x%08x)",
                            static_cast<unsigned long long>(at), static_cast<unsigned long long>(byte_size(v)));
                POINTERS nested_main;
                POINTERS nested_puf;
                POINTERS nested_fs;
                if (puf_start != 0) {
                    nested_puf = {puf_start, puf_start + 0x8000};
                    pgmio_trace(2, "\t\t+ add address 0x%08x (PUF Data copy 0)", nested_puf[0]);
                    pgmio_trace(2, "\t\t+ add address 0x%08x (PUF Data copy 1)", nested_puf[1]);
                }
                if (fs_size != 0) {
                    nested_fs = {fs_start, fs_size >> 9};
                    pgmio_trace(2, "\t\t+ add File System address 0x%08x", nested_fs[0]);
                    pgmio_trace(2, "\t\t+ add File System size 0x%08x (in 512 bytes block)", nested_fs[1]);
                }
                pgmio_trace(2, "\tUsing relative address");
                for (++it; it != list.rend() && (*it)->get_type() != PGMIO_CMF_DESCRIPTOR; ++it) {
                    const uint32_t t = (*it)->get_type();
                    if (is_main_section(t)) {
                        // One zero per section: the editor learns how many there are without being
                        // given addresses. Type 20 is treated like the others here and adds
                        // nothing to the decision list.
                        nested_main.push_back(0);
                        pgmio_trace(2, "\t\t+ add cmf address 0x%08x (%s)", 0u, type_name(*it));
                    } else {
                        F2P_REQUIRE(is_carried(t), "Unknown bv type");
                    }
                    at += byte_size(*it);
                }
                write_pointers(nested, std::move(nested_main), {}, std::move(nested_puf), std::move(nested_fs));
                // The inner loop has already advanced `it` and `at` to the next descriptor or the
                // end. Falling through to the common step would skip a vector and count its size
                // wrongly.
                continue;
            }
        } else if (type == 20) {
            add_trace(ucmf, at, "\t\t+ add ucmf address 0x%08llx (%s)", v);
            add_trace(decision, at + offset, "\t\t+ add dcmf address 0x%08llx (%s)", v);
            if (!include_app_image) add_trace(legacy, at + offset, "    + add ucmf legacy address 0x%08llx (%s)", v);
        } else {
            // Main sections outside a nested image get no pointer here; they only move `at`
            // forward.
            F2P_REQUIRE(is_main_section(type) || is_carried(type), "Unknown bv type");
        }
        at += byte_size(v);
        ++it;
    }
    // The relative `ucmf` list goes into the decision slots of the leading descriptor and the
    // `legacy` list into its main slots. `puf` is passed as a copy because the next call still
    // needs it.
    write_pointers(first, std::move(legacy), std::move(ucmf), puf, {});
    write_decision_pointers(decision_descriptor, std::move(decision), std::move(puf));
}
