// PGMIO_XML_READER and the loading of vellum's XML module (see
// h/pgmio_xml_reader.h and h/pgmio_xml_module.h), and the exported
// settings-document parse pgmio_xml_read_tree
// (pgm/h/pgmio_xml_tree_export.h).
//
// The module is looked for only in the folder of the file that holds this
// code (libvellum.so, or a program linked with vellum's archive), never in
// a folder the input or the environment names: dlopen gets a full path, so
// the loader's search path is not used. A program that links the module's
// code itself (the tests) defines its entry, which is then used directly.
//
// Callers: PGM_CHAIN_ELEMENT::read_ips_file, the conversion-setup reader,
// genshared's settings-file parser, the setup-file fuzz target.
#include "pgmio_xml_reader.h"

#include <dlfcn.h>

#include <filesystem>

#include "basekit/basekit.h"
#include "pgmio_xml_module.h"
#include "pgmio_xml_tree_export.h"

// Defined when the module's code is linked into the program.
extern "C" __attribute__((weak, visibility("default"))) const PGMIO_XML_MODULE* pgmio_xml_module_v1();

namespace {

const PGMIO_XML_MODULE*& loaded_module() {
    static const PGMIO_XML_MODULE* module = nullptr;
    return module;
}

}  // namespace

const PGMIO_XML_MODULE* pgmio_xml_module_load(const std::string& folder, std::string& failure) {
    if (folder.empty() || !std::filesystem::path(folder).is_absolute()) {
        failure = "The folder of the XML module is unknown";
        return nullptr;
    }
    const std::string file = (std::filesystem::path(folder) / PGMIO_XML_MODULE_FILE).string();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror names the file.
        const char* why = dlerror();
        failure = std::string("Can't load the XML module: ") + (why != nullptr ? why : file.c_str());
        return nullptr;
    }
    const auto entry = reinterpret_cast<PGMIO_XML_MODULE_ENTRY_FN>(dlsym(handle, PGMIO_XML_MODULE_ENTRY));
    const PGMIO_XML_MODULE* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr) {
        failure = "The XML module " + file + " has no entry " + PGMIO_XML_MODULE_ENTRY;
        dlclose(handle);
        return nullptr;
    }
    // Kept loaded: Xerces-C's process-wide state lives in it.
    return module;
}

const PGMIO_XML_MODULE* pgmio_xml_module(std::string& failure) {
    const PGMIO_XML_MODULE*& module = loaded_module();
    if (module != nullptr) return module;
    if (pgmio_xml_module_v1 != nullptr) {
        module = pgmio_xml_module_v1();
        return module;
    }
    const std::string self = gen_get_module_fullpath(reinterpret_cast<const void*>(&pgmio_xml_module_load));
    const std::string folder = self.empty() ? std::string() : std::filesystem::path(self).parent_path().string();
    module = pgmio_xml_module_load(folder, failure);
    return module;
}

std::string pgmio_xml_utf8(std::u16string_view text) {
    if (text.empty()) return {};
    std::string failure;
    const PGMIO_XML_MODULE* module = pgmio_xml_module(failure);
    return module != nullptr ? module->utf8(text) : std::string();
}

bool pgmio_xml_initialize(std::string& failure) {
    const PGMIO_XML_MODULE* module = pgmio_xml_module(failure);
    return module != nullptr && module->initialize(failure);
}

bool pgmio_xml_terminate(std::string& failure) {
    const PGMIO_XML_MODULE* module = loaded_module();
    return module == nullptr || module->terminate(failure);
}

PGMIO_XML_READER::PGMIO_XML_READER(PGMIO_XML_HANDLER& handler, bool lexical)
    : m_handler(handler), m_lexical(lexical) {}

bool PGMIO_XML_READER::parse_file(const std::string& full_path, std::string& failure) {
    const PGMIO_XML_MODULE* module = pgmio_xml_module(failure);
    return module != nullptr && module->parse(m_handler, m_lexical, full_path, nullptr, 0, failure);
}

bool PGMIO_XML_READER::parse_memory(const void* data, size_t size, const std::string& id, std::string& failure) {
    // An empty buffer still parses as memory (and fails as an empty document).
    static const char nothing[1] = {0};
    const PGMIO_XML_MODULE* module = pgmio_xml_module(failure);
    return module != nullptr &&
           module->parse(m_handler, m_lexical, id, data != nullptr ? data : nothing, data != nullptr ? size : 0,
                         failure);
}

void pgmio_xml_read_tree(const void* data, size_t size, const std::string& name, PGMIO_XML_TREE& tree) {
    std::string failure;
    const PGMIO_XML_MODULE* module = pgmio_xml_module(failure);
    if (module == nullptr) {
        tree = PGMIO_XML_TREE{};
        tree.status = PGMIO_XML_TREE::MODULE_MISSING;
        tree.text = failure;
        return;
    }
    static const char nothing[1] = {0};
    module->read_tree(data != nullptr ? data : nothing, data != nullptr ? size : 0, name, tree);
}
