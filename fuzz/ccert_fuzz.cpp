// Fuzz target of compact-certificate bytes, which come from user files and
// device answers.
//
// Input: byte 0 chooses the road (value mod 4), the rest is the bytes:
//   0  the readers of type, subtype and slot, with the AES-subtype setting
//      off and on; a subtype must belong to the type read;
//   1  a device appended to the bytes as a beta certificate file (the file
//      checks, the CBOR device list after byte 32, the new list); a result
//      must be a beta certificate whose size words agree with its length;
//   2  the bytes filed as a certificate file by the provisioning builder
//      for ORVELTARND1, then its bitstream written;
//   3  the beta device-list decoder.
// Refusals are messages only: an internal error is a finding, and the
// sanitizers catch reads outside the bytes. Each input leaves the process
// holding no more memory than before it, so libFuzzer's leak check after
// every input stays on: the image assembler's record of its calls (the
// provisioning bitstream of road 2 is one) is emptied after the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_cert_decl_export.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "prefstore/prefstore.h"
#include "pybridge/pybridge.h"

namespace ccert_fuzz {

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;
using WRITER = PGMIO_COMPACT_CERT_WRITER;

void check_at(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "ccert_fuzz: the property of line %d does not hold\n", line);
    std::abort();
}
#define check(ok) check_at((ok), __LINE__)

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether `subtype` is one a certificate of `type` can carry.
bool belongs(TYPE type, SUBTYPE subtype) {
    const auto n = uint32_t(subtype);
    if (subtype == SUBTYPE::INVALID) return true;
    switch (type) {
    case TYPE::ENGINEERING:
    case TYPE::RMA:
    case TYPE::DEBUG: return n <= 3 || (n >= 21 && n <= 23) || n == 31;
    case TYPE::USER_AES_ROOT_KEY: return n >= 4 && n <= 12;
    case TYPE::FUSE: return n >= 13 && n <= 20;
    case TYPE::PR_PUBKEY_PROG_AUTH: return n == 24;
    case TYPE::DEVICE_PERMIT_KILL: return n == 25;
    case TYPE::OWNER_ROOT_KEY_PROV: return n == 26;
    case TYPE::DECOMMISSION: return n == 27;
    case TYPE::LOCAL_BETA: return n == 28;
    case TYPE::PREVIEW_BETA: return n == 29;
    case TYPE::EXT_AUTHENTICATION: return n == 30;
    case TYPE::CANCEL_OLD_SERVICE_ROOT_KEY: return n == 32;
    case TYPE::PROV_SERVICE_ROOT_KEY: return n == 33;
    default: return false;
    }
}

void classify(const unsigned char* bytes, unsigned long size) {
    for (const bool all : {false, true}) {
        cfg_test_set_value("pgmio_ccert_all_aes_subtypes", all ? "1" : "0");
        const TYPE type = WRITER::get_compact_cert_type(bytes, size);
        const SUBTYPE subtype = WRITER::get_compact_cert_subtype(bytes, size);
        const unsigned long slot = WRITER::get_pr_slot_number(bytes, size);
        check(size >= 16 || (type == TYPE::INVALID && subtype == SUBTYPE::INVALID && slot == 0));
        check(belongs(type, subtype));
    }
    cfg_test_clear();
}

void append(const std::string& path, const std::string& bytes) {
    fuzz_support::write_file(path, bytes);
    std::vector<PGMALGO_TRACE_LOG_PACKET> packets = {
        PGMALGO_TRACE_LOG_PACKET::make(11, {1, 2, 3, 4, 5, 6, 7, 8}),
        PGMALGO_TRACE_LOG_PACKET::make(10, std::vector<unsigned char>(48, 0x5A)),
    };
    PGM_COMPACT_CERT::INFO info;
    info.type = TYPE(bytes.size() >= 16 ? le32(reinterpret_cast<const unsigned char*>(bytes.data()) + 12) : 0);
    info.subtype = info.type == TYPE::PREVIEW_BETA ? SUBTYPE::PREVIEW_BETA : SUBTYPE::LOCAL_BETA;
    info.beta_device_value = 7;
    info.append_device_id_mode = true;
    unsigned long size = 0;
    std::unique_ptr<unsigned char[]> out(WRITER::append_device_id(path, size, &info, &packets));
    if (!out) return;
    check(size >= 32 && size % 8 == 0);
    // The head words other than the two sizes are the old file's, as read.
    const auto* old = reinterpret_cast<const unsigned char*>(bytes.data());
    check(le32(out.get()) == le32(old) && le32(out.get() + 8) == le32(old + 8));
    check(le32(out.get() + 4) == size && le32(out.get() + 24) == size - 16);
    const TYPE type = WRITER::get_compact_cert_type(out.get(), size);
    check(type == TYPE::LOCAL_BETA || type == TYPE::PREVIEW_BETA);
    const auto list = pgmio_cbor_decode(out.get() + 32, size - 32);
    check(list != nullptr && !list->devices.empty() && list->devices.size() <= 16);
    check(list->devices.back()->uid == 0x0807060504030201ull && list->devices.back()->value == 7);
}

void file(const std::filesystem::path& dir, const std::string& bytes) {
    const std::string path = (dir / "in.ccert").string();
    fuzz_support::write_file(path, bytes);
    auto* builder = PGMIO_PROVISION_BITSTREAM_BUILDER::builder();
    builder->reset();
    if (!builder->set_device("ORVELTARND1")) std::abort();
    if (builder->add_ccert_files({path})) builder->write_bitstream((dir / "out.rbf").string());
    builder->reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("ccert_fuzz_");
    if (size == 0) return 0;
    MSG_RECORDER quiet;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data) + 1;
    const unsigned long n = size - 1;
    const std::string text(reinterpret_cast<const char*>(bytes), n);
    fuzz_support::without_internal_errors([&] {
        switch (data[0] % 4) {
        case 0: classify(n == 0 ? nullptr : bytes, n); break;
        case 1: append((work.path() / "beta.ccert").string(), text); break;
        case 2: file(work.path(), text); break;
        default: (void)pgmio_cbor_decode(bytes, n); break;
        }
    });
    // The stand-ins record every call they serve (the assembler's editors,
    // the signing scripts' verifications); kept across inputs, the records
    // grow with every run and libFuzzer turns its leak check off.
    BITASM_MGR::test_clear_calls();
    PYBRIDGE_MGR::test_reset();
    return 0;
}

#undef check

}  // namespace ccert_fuzz
