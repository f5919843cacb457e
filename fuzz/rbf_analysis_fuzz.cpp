// Fuzz target of the raw-binary analysis: the image assembler's
// analyze_bitstream and get_rbf_info, and the generator bridge's
// analyze_rbf that turns a file into a chain element.
//
// The input is written to a private temporary ".rbf" file. Whatever its
// bytes, the analysis answers an error text with no block, or success with
// typed blocks of 1 to 13 (not 10) that are never empty and a part number
// and family; the bridge then succeeds or posts its refusal, and a
// successful element holds one frame per block. A crash, a leak or an
// internal error (switched to throwing, then abort) is a finding. Devices
// come from the synthetic device database the build ships.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_fbgen_proxy_export.h"

namespace rbf_analysis_fuzz {

namespace {

const std::filesystem::path& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_rbf_fuzz_");
    return dir.path();
}

void check_analysis(const std::string& file) {
    std::vector<BITASM_DATA> data;
    BITASM_BITSTREAM_INFO info;
    const std::string error = BITASM_MGR::analyze_bitstream(file, data, info);
    if (!error.empty()) {
        if (!data.empty() || !info.opn.empty() || !info.family.empty()) std::abort();
        return;
    }
    if (data.empty() || info.opn.empty() || info.family.empty()) std::abort();
    for (const BITASM_DATA& block : data)
        if (!bitasm_is_data_type(block.type) || block.bytes.empty()) std::abort();
    // The descriptor the precheck reads names a device whenever the
    // analysis succeeds.
    BITASM_RBF_INFO rbf;
    BITASM_MGR::get_rbf_info(file, rbf, false);
    if (rbf.device_name.empty()) std::abort();
}

void check_bridge(const std::string& file) {
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(file));
    MSG_RECORDER recorder;
    if (PGMIO_FBGEN_PROXY::analyze_rbf(&element)) {
        if (element.get_device() == nullptr || element.get_bv_list(0) == nullptr ||
            element.get_bv_list(0)->empty() || element.get_bitfield() == nullptr || !recorder.records().empty())
            std::abort();
    } else if (recorder.records().size() != 1 || element.get_bitfield() != nullptr) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = (work_dir() / "input.rbf").string();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fuzz_support::without_internal_errors([&] {
        check_analysis(file);
        check_bridge(file);
    });
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}

}  // namespace rbf_analysis_fuzz
