// Fuzz target: a settings file through the generator engine's parser, its
// checker and its generation road (KVT_UTIL::parse, check, generate). The
// run works in a scratch folder holding two inputs a settings file may name
// ("in.sof", the main-road sample, and "in.pof"); every file a run writes
// there is removed before the next input. An internal error, a sanitizer
// report or generate succeeding on a tree check refused is a finding;
// refused settings only post messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "genshared/genshared.h"
#include "noticer/noticer.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_generate_fuzz {

namespace {

namespace fs = std::filesystem;

const std::set<std::string> k_fixtures = {"in.sof", "in.pof", "in.kvt"};

// The scratch folder with its two inputs.
const fs::path& scratch() {
    static fuzz_support::WORK_DIR work("kvt_generate_fuzz_");
    static const bool ready = [] {
        fuzz_support::copy_sample(VELLUM_SAMPLES_DIR, "synroad.sof", work.path() / "in.sof");
        fuzz_support::copy_sample(VELLUM_SAMPLES_DIR, "synimg16.pof", work.path() / "in.pof");
        return true;
    }();
    (void)ready;
    return work.path();
}

// Removes what the input's run wrote, folders included.
void clean(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (k_fixtures.count(entry.path().filename().string()) != 0) continue;
        std::error_code ec;
        fs::remove_all(entry.path(), ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = scratch();
    {
        std::ofstream out(folder / "in.kvt", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MSG_RECORDER quiet;  // keeps the posted messages of this input
    // Relative names in a settings file are read from the current folder:
    // the scratch folder while the input runs (the driver reads its inputs
    // from its own).
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    fuzz_support::without_internal_errors([&] {
        DOR_EZOZEZ_XML_KVT_KVT* parsed = nullptr;
        if (!KVT_UTIL::parse(&parsed, (folder / "in.kvt").string())) return;
        std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> tree(parsed);
        bool may_save = false, generate = false, flag = false;
        std::string text;
        const bool checked = KVT_UTIL::check(tree.get(), may_save, generate, text, flag, false);
        const bool generated = KVT_UTIL::generate(tree.get());
        if (generated && !checked) std::abort();
    });
    fs::current_path(previous);
    clean(folder);
    return 0;
}

}  // namespace kvt_generate_fuzz
