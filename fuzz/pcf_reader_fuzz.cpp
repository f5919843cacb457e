// Fuzz target of the ".pcf" programming-control file reader: the input is a
// whole file, read from memory. The header is checked, and the record walk
// runs whether it passed or not (so mutations of the header still reach the
// records). Whatever the bytes, the walk must end, leak nothing and stay
// inside the input; a list it returns must agree with the counts of each
// record. Messages about corrupted files are recorded, not printed.
//
// Seeds in fuzz/corpus/pcf_reader/ are small hand-laid files (sound ones with
// one or several records, format words above 1, and damaged ones) and, named
// built_<device>, files the device-database builder made for devices of
// several kinds (SRAM, flash, PCF-only, CPLD); `./dev fuzz pcf_reader` adds
// every ".pcf" file of the build's device database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "noticer/noticer.h"
#include "pathkit/fio_bin_file.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"

namespace pcf_reader_fuzz {

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_record(const PGMIO_PCF_FILE_INFO& r) {
    check(r.get_data_fields() != nullptr && r.get_data_fields()->size() == r.get_n_fields());
    if (r.get_exception_list()) check(r.get_exception_list()->size() == r.get_n_exceptions());
    if (r.get_jedec_list()) {
        check(r.get_jedec_list()->size() == r.get_n_jedec_fields());
        for (const PGMIO_PCF_JEDEC* j : *r.get_jedec_list()) check(j->get_n_rows() == j->get_n_cols());
    }
    // The arrays are read whole: touching their last words shows their size
    // to AddressSanitizer.
    volatile uint16_t sink = 0;
    if (r.get_sequence() && r.get_sequence_length() > 0) sink = r.get_sequence()[r.get_sequence_length() - 1];
    const uint32_t n_sid = uint32_t(r.get_n_sid_values()) * r.get_sid_length();
    if (r.get_sid_values() && n_sid > 0) sink = r.get_sid_values()[n_sid - 1];
    if (r.get_pcf_parameters() && r.get_n_sid_values() > 0)
        sink = r.get_pcf_parameters()[r.get_n_sid_values() - 1].vcc;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_RECORDER quiet;
    FIO_BIN_IFILE file(data, size, "fuzz.pcf");
    const bool header = PGMIO_PCF_DATA_SERVER::ge_fread_header(file);
    check(header ? file.tell() == 8 : true);
    file.clear();
    PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::examine_control_file(file);
    if (list) {
        check(!list->empty());
        // Every record needs its 48-byte header inside the file.
        check(size >= 8 + 48 * list->size());
        for (PGMIO_PCF_FILE_INFO* r : *list) {
            check_record(*r);
            delete r;
        }
        delete list;
    }
    return 0;
}

}  // namespace pcf_reader_fuzz
