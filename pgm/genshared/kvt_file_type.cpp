// genshared: the bundled table of output file types (see kvt_file_type.h).
//
// Values compared by number elsewhere: 0 is the raw binary file, which the
// helper-image mode turns into 28, the provisioning mode into 30 and the
// CvP/processor-system options into 16; 4 and 5 become 17 and 18 under
// those options, 8 becomes 26 with the processor system; 19 is forced by a
// partial masked input; 28, 29 and 30 need no input; 34 is unknown. 11 and
// 12 (tabular text, hexadecimal records) are numbers the front end never
// handles by number, nor are 13 and 14 (the IEEE 1532 data file and the
// Serial Vector Format file, ours).
#include "genshared/kvt_file_type.h"

namespace {

using T = KVT_FILE_TYPE;

std::vector<KVT_FILE_TYPE_ROW> make_table() {
    const std::vector<FIO_EXTENSION_TYPE> sram = {FIO_EXT_SOF};
    const std::vector<FIO_EXTENSION_TYPE> sram_or_partial = {FIO_EXT_SOF, FIO_EXT_PMSF};
    const std::vector<FIO_EXTENSION_TYPE> certs = {FIO_EXT_CER, FIO_EXT_DER};
    // Raw programming data and hexadecimal records are also made from a
    // programming file: the image a .pof or .jic holds.
    const std::vector<FIO_EXTENSION_TYPE> sram_or_programming = {FIO_EXT_SOF, FIO_EXT_POF, FIO_EXT_JIC};
    // The JTAG programming files take one object file (its element reads
    // the device from it) or key, fuse and certificate files for the device
    // the output's DEVICE option names (an encryption-key file is none of
    // those: the STAPL writer takes no .hek).
    const std::vector<FIO_EXTENSION_TYPE> jtag = {FIO_EXT_SOF, FIO_EXT_POF,  FIO_EXT_JIC,  FIO_EXT_EKP,
                                                  FIO_EXT_RBF, FIO_EXT_HKY, FIO_EXT_FUSE, FIO_EXT_CCERT};
    // The SVF writer takes programming files only: an object file or a
    // key-programming file (its chain check refuses any other kind).
    const std::vector<FIO_EXTENSION_TYPE> svf = {FIO_EXT_SOF, FIO_EXT_POF, FIO_EXT_JIC, FIO_EXT_EKP};
    // type, extension, enumerator, tooltip, enabled, virtual, secondary, no input,
    // configuration-device families, input kinds, secondary types
    return {
        {T::KVT_FILE_TYPE_RBF, FIO_EXT_RBF, "RBF", "Raw Binary File", true, false, false, false, {},
         sram_or_partial, {KVT_FILE_TYPE_MAP, KVT_FILE_TYPE_RPD_SECONDARY, KVT_FILE_TYPE_FIF}},
        {T::KVT_FILE_TYPE_RPD_SECONDARY, FIO_EXT_RPD, "RPD_SECONDARY", "Raw Programming Data File", true, false,
         true, false, {}, sram, {}},
        {T::KVT_FILE_TYPE_JAM, FIO_EXT_JAM, "JAM", "JAM/STAPL File", true, false, false, false, {}, jtag, {}},
        {T::KVT_FILE_TYPE_JBC, FIO_EXT_JBC, "JBC", "JAM Byte Code File", true, false, false, false, {}, jtag, {}},
        {T::KVT_FILE_TYPE_RPD, FIO_EXT_RPD, "RPD", "Raw Programming Data File", true, false, false, false, {},
         sram_or_programming, {KVT_FILE_TYPE_MAP}},
        {T::KVT_FILE_TYPE_JIC, FIO_EXT_JIC, "JIC", "JTAG Indirect Configuration File", true, false, false, false,
         {1}, sram, {KVT_FILE_TYPE_MAP, KVT_FILE_TYPE_RPD_SECONDARY}},
        {T::KVT_FILE_TYPE_CERT_BIN, FIO_EXT_BIN, "CERT_BIN", "Binary File of certificates", true, false, false,
         false, {}, certs, {}},
        {T::KVT_FILE_TYPE_CERT_LIST, FIO_EXT_CERT_LIST, "CERT_LIST", "Certificate List File", true, false, false,
         false, {}, certs, {}},
        {T::KVT_FILE_TYPE_POF, FIO_EXT_POF, "POF", "Programmer Object File", true, false, false, false, {1},
         sram_or_partial, {KVT_FILE_TYPE_MAP, KVT_FILE_TYPE_RPD_SECONDARY}},
        {T::KVT_FILE_TYPE_EKP, FIO_EXT_EKP, "EKP", "Key Programming File", true, false, false, false, {},
         {FIO_EXT_SOF, FIO_EXT_POF}, {}},
        {T::KVT_FILE_TYPE_RBF_LIST, FIO_EXT_RBF_LIST, "RBF_LIST", "Combined Raw Binary File", true, false, false,
         false, {}, {FIO_EXT_RBF}, {}},
        {T::KVT_FILE_TYPE_TTF, FIO_EXT_TTF, "TTF", "Tabular Text File", true, false, false, false, {}, sram, {}},
        {T::KVT_FILE_TYPE_HEXOUT, FIO_EXT_HEXOUT, "HEXOUT", "Hexadecimal (Kovar-format) File", true, false, false,
         false, {}, sram_or_programming, {}},
        {T::KVT_FILE_TYPE_ISC, FIO_EXT_ISC, "ISC", "IEEE 1532 Data File", true, false, false, false, {}, jtag, {}},
        {T::KVT_FILE_TYPE_SVF, FIO_EXT_SVF, "SVF", "Serial Vector Format File", true, false, false, false, {},
         svf, {}},
        {T::KVT_FILE_TYPE_RBF_CVP, FIO_EXT_RBF, "RBF_CVP", "Raw Binary File split for CvP", true, true, false,
         false, {}, sram, {KVT_FILE_TYPE_MAP}},
        {T::KVT_FILE_TYPE_RPD_CVP, FIO_EXT_RPD, "RPD_CVP", "Raw Programming Data File split for CvP", true, true,
         false, false, {}, sram, {KVT_FILE_TYPE_MAP}},
        {T::KVT_FILE_TYPE_JIC_CVP, FIO_EXT_JIC, "JIC_CVP", "JTAG Indirect Configuration File split for CvP", true,
         true, false, false, {1}, sram, {KVT_FILE_TYPE_MAP}},
        {T::KVT_FILE_TYPE_RBF_PARTIAL, FIO_EXT_RBF, "RBF_PARTIAL", "Partial Reconfiguration Raw Binary File", true,
         true, false, false, {}, {FIO_EXT_PMSF}, {}},
        {T::KVT_FILE_TYPE_RAW_CVP, FIO_EXT_RAW, "RAW_CVP", "Raw CvP core image", true, false, false, false, {}, sram,
         {}},
        {T::KVT_FILE_TYPE_POF_HPS, FIO_EXT_POF, "POF_HPS", "Programmer Object File with processor-system image",
         true, true, false, false, {1}, sram, {KVT_FILE_TYPE_MAP}},
        {T::KVT_FILE_TYPE_HELPER_IMAGE, FIO_EXT_RBF, "HELPER_IMAGE", "Flash loader helper image", true, true,
         false, true, {}, {}, {}},
        {T::KVT_FILE_TYPE_CCERT, FIO_EXT_CCERT, "CCERT", "Compact Certificate", true, false, false, true, {}, {},
         {}},
        {T::KVT_FILE_TYPE_PROVISION_IMAGE, FIO_EXT_RBF, "PROVISION_IMAGE", "Provisioning image", true, true, false,
         true, {}, {}, {}},
        {T::KVT_FILE_TYPE_MAP, FIO_EXT_MAP, "MAP", "Memory Map File", true, false, true, false, {}, {}, {}},
        // The fault-injection file beside a raw binary file (its secondary
        // only).
        {T::KVT_FILE_TYPE_FIF, FIO_EXT_FIF, "FIF", "Fault Injection File", true, false, true, false, {}, {}, {}},
    };
}

}  // namespace

const std::vector<KVT_FILE_TYPE_ROW>& kvt_bundled_file_types() {
    static const std::vector<KVT_FILE_TYPE_ROW> table = make_table();
    return table;
}
