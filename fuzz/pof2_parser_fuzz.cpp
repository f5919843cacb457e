// Fuzz target of the object model's tag parser and file readers.
//
// Input layout: byte 0 picks the road (read, read_msf, read_pmsf,
// read_metadata, a parse with a recording listener that frees every array,
// a parse with the debug listener, or a parse-copy through the writing
// listener); bit 0 of byte 1 makes the harness write the correct CRC into
// the last two bytes, so mutations get past the CRC check; the rest is the
// file. Whatever the bytes, the road must end normally or with
// PGMIO_POF2_ERROR, without a crash, a leak or any other exception. A SOF
// that `read` accepts is written again with write_sof and read back, and the
// records must agree.
//
// Seeds: the empty input (which the standalone driver always runs) makes the
// harness build a SOF, an MSF and a PMSF with the model's writers and run
// each through every road, whole and with a repaired CRC; the corpus folder
// holds a few small hand-laid files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_crc_repair.h"
#include "fuzz_work_dir.h"
#include "../tests/objfile/pof2_packets.h"
#include "pathkit/pathkit.h"
#include "pgmio_pof2_sys.h"

namespace pof2_parser_fuzz {

namespace {

using BYTES = std::vector<uint8_t>;

void check(bool condition) {
    if (!condition) std::abort();
}

const std::filesystem::path& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_pof2_parser_fuzz_");
    return dir.path();
}

std::string file_path(const char* name) { return (work_dir() / name).string(); }

void write_file(const std::string& path, const BYTES& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

BYTES read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return BYTES(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BYTES section_bytes(PGMIO_IPOF2_BITSREF* r) {
    return r->get_data() != nullptr ? BYTES(r->get_data(), r->get_data() + r->get_n_bytes()) : BYTES{};
}

// An accepted SOF is written again and read back into equal records.
void rewrite_and_compare(PGMIO_POF2_IO& io, PGMIO_IPOF2_METADATA* meta, PGMIO_IPOF2_DATA* data) {
    const std::string again = file_path("again.sof");
    try {
        io.write_sof(FIO_PATH(again), meta, data, nullptr);
    } catch (const PGMIO_POF2_ERROR&) {
        return;  // records a file can hold but the writer cannot write back
    }
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta2(io.create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data2(io.create_data());
    io.read(FIO_PATH(again), meta2.get(), data2.get(), nullptr);
    check(meta2->get_creator_id() == meta->get_creator_id());
    check(meta2->get_device_name() == meta->get_device_name());
    check(meta2->get_pofid() == meta->get_pofid());
    check(meta2->get_sof_strings().core_strings == meta->get_sof_strings().core_strings);
    check(data2->get_sections() == data->get_sections());
    for (const int section : data->get_sections()) {
        PGMIO_IPOF2_BITSREF* a = data->get_bitsref(section);
        PGMIO_IPOF2_BITSREF* b = data2->get_bitsref(section);
        check(a->get_n_bits() == b->get_n_bits());
        check(a->get_flags() == b->get_flags());
        check(section_bytes(a) == section_bytes(b));
    }
}

void run_road(unsigned road, const std::string& path) {
    PGMIO_POF2_IO io;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(io.create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(io.create_data());
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(io.create_mask());
    const FIO_PATH file(path);
    try {
        switch (road % 7) {
            case 0:
                io.read(file, meta.get(), data.get(), nullptr);
                rewrite_and_compare(io, meta.get(), data.get());
                break;
            case 1: io.read_msf(file, meta.get(), mask.get()); break;
            case 2: io.read_pmsf(file, meta.get(), data.get(), mask.get(), nullptr); break;
            case 3: io.read_metadata(file, meta.get()); break;
            case 4: {
                pof2_test::RECORDER recorder;
                io.get_parser()->parse(file, &recorder, nullptr);
                break;
            }
            case 5: {
                std::ostringstream out;
                std::unique_ptr<PGMIO_IPOF2_LISTENER> debug(io.get_parser()->create_debug(out, 0));
                io.get_parser()->parse(file, debug.get(), nullptr);
                break;
            }
            default: {
                std::unique_ptr<PGMIO_IPOF2_LISTENER> writer(io.get_parser()->create_writer(FIO_PATH(file_path("copy.sof")), false));
                io.get_parser()->parse(file, writer.get(), nullptr);
                break;
            }
        }
    } catch (const PGMIO_POF2_ERROR&) {
        // a refusal: the records must still delete cleanly
    }
}

void run_bytes(unsigned road, bool repair, BYTES file) {
    if (repair) fuzz_support::repair_crc(file);
    const std::string path = file_path("input.bin");
    write_file(path, file);
    run_road(road, path);
}

// Seed files from the model's own writers.
std::vector<BYTES> writer_seeds() {
    std::vector<BYTES> seeds;
    PGMIO_POF2_IO io;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(io.create_metadata());
    meta->set_creator_id("fuzz");
    meta->set_device_name("NO_DEVICE");
    meta->set_comment_text("(seed)");
    meta->set_pofid(3);
    std::unique_ptr<PGMIO_IPOF2_DATA> data(io.create_data());
    // own_sections below frees the buffers of sections 0 to 3.
    data->set_section(0, 16, 0, new uint8_t[2]{1, 2});
    data->set_section(1, 16, 0, new uint8_t[2]{3, 4});
    data->set_section(2, 24, 1, new uint8_t[3]{5, 6, 7});
    data->set_section(3, 8, 1, new uint8_t[1]{8});
    data->set_section(4, 8, 1, new uint8_t[1]{9});
    data->set_section(5, 16, 1, new uint8_t[2]{10, 11});
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(io.create_mask());
    static uint8_t m2[2] = {0xF0, 0x0F}, m4[1] = {0x3C}, m7[1] = {0x81};
    mask->set_mask_name("region");
    mask->set_section(2, 16, 1, m2);
    mask->set_section(4, 8, 1, m4);
    mask->set_section(7, 8, 1, m7);
    try {
        io.write_sof(FIO_PATH(file_path("seed.sof")), meta.get(), data.get(), nullptr);
        seeds.push_back(read_file(file_path("seed.sof")));
        meta->set_prpof_id(5);
        io.write_msf(FIO_PATH(file_path("seed.msf")), meta.get(), mask.get());
        seeds.push_back(read_file(file_path("seed.msf")));
        data->own_sections(true);
        io.write_pmsf(FIO_PATH(file_path("seed.pmsf")), meta.get(), data.get(), mask.get(), nullptr);
        seeds.push_back(read_file(file_path("seed.pmsf")));
    } catch (const PGMIO_POF2_ERROR&) {
        std::abort();  // the writers accept these records
    }
    return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        for (const BYTES& seed : writer_seeds()) {
            for (unsigned road = 0; road < 7; ++road) {
                run_bytes(road, false, seed);
                run_bytes(road, true, seed);
            }
        }
        return 0;
    }
    const unsigned road = data[0];
    const bool repair = size > 1 && (data[1] & 1) != 0;
    const BYTES file(data + (size > 1 ? 2 : 1), data + size);
    run_bytes(road, repair, file);
    return 0;
}

}  // namespace pof2_parser_fuzz
