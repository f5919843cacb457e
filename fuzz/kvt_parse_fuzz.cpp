// Fuzz target: the generator engine's settings-file parser (KVT_UTIL::parse).
// The input is written to a file in the run's work folder and parsed. A tree
// that parses is checked and saved; the saved file must parse again and save
// to the same bytes. An internal error, a sanitizer report or a broken round
// trip is a finding; refused files only post messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz_work_dir.h"
#include "genshared/genshared.h"
#include "noticer/noticer.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace kvt_parse_fuzz {

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT> parse(const std::string& path) {
    DOR_EZOZEZ_XML_KVT_KVT* tree = nullptr;
    const bool ok = KVT_UTIL::parse(&tree, path);
    if (ok != (tree != nullptr)) std::abort();  // a failed parse leaves no tree
    return std::unique_ptr<DOR_EZOZEZ_XML_KVT_KVT>(tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("kvt_parse_fuzz_");
    const std::string input = (work.path() / "in.kvt").string();
    const std::string first = (work.path() / "first.kvt").string();
    const std::string second = (work.path() / "second.kvt").string();
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MSG_RECORDER quiet;  // keeps the posted messages of this input
    auto tree = parse(input);
    if (!tree) return 0;
    bool may_save = false, generate = false, flag = false;
    std::string text;
    KVT_UTIL::check(tree.get(), may_save, generate, text, flag, false);
    if (!KVT_UTIL::save(tree.get(), first)) return 0;  // e.g. a value XML cannot carry
    auto again = parse(first);
    if (!again) std::abort();
    if (!KVT_UTIL::save(again.get(), second)) std::abort();
    if (read_all(first) != read_all(second)) std::abort();
    return 0;
}

}  // namespace kvt_parse_fuzz
