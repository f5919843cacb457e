// Processor-system hand-off files of the conversion engine: the project's
// "hps_isw_handoff/" folder with one folder per entity of the assembler's
// HPS string, holding the entity's copied hand-off files, the HPS IOCSR file
// made from the compiled image, and the ID file whose MD5 and CRC tell
// whether the pre-loader software needs an update. Called by the output
// dispatch after the standard outputs of a compiled image.
//
// The entity folder is emptied through its descriptor (the *at calls, no
// link followed) without changing the process's current folder; links
// found there are removed as links, never followed or given new
// permissions, so nothing outside the folder changes. Entity and
// post names that would leave the folder are refused before anything is
// touched. Checksums stream each file once in blocks of 1 MiB through the
// table CRC and MD5.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_hps_isw_hooks.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"

namespace {

constexpr const char k_id_header[] = "Do not change the content of this file";
constexpr const char k_md5_prefix[] = "MD5 : ";
constexpr const char k_crc_prefix[] = "CRC32 : 0x";
constexpr const char k_handoff_folder[] = "hps_isw_handoff/";
constexpr const char k_pre[] = ".pre.";
// Each ID-file line is read into a buffer of this many characters (the
// terminating NUL included), so a longer line makes the file invalid.
constexpr size_t k_id_line_buffer = 128;
constexpr size_t k_checksum_block = size_t{1} << 20;
// EPGMIO_HPS_HIOF_GEN_ERROR, which the chain element may post itself.
constexpr unsigned k_hiof_gen_error_id = 11714;

void debug_line(bool debug, const std::string& text) {
    if (debug) std::cout << text << '\n';
}

// The file name of a hand-off path: the part after its last '/' or '\';
// "" for a path with neither.
std::string handoff_file_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The post name of a hand-off file name: ".pre" removed at the last ".pre.".
// False for a name without ".pre." and for a post name that would name the
// entity folder itself or its parent.
bool post_name_of(const std::string& name, std::string& post) {
    const size_t at = name.rfind(k_pre);
    if (at == std::string::npos) return false;
    post = name.substr(0, at) + name.substr(at + 4);
    return !post.empty() && !FIO_PATH::is_dot_directory(post);
}

// The post name of a hand-off path's file name; false after 210006 with the
// path as given when there is none.
bool post_name_or_report(bool debug, const std::string& file, std::string& post) {
    const std::string name = handoff_file_name(file);
    if (post_name_of(name, post)) return true;
    debug_line(debug, "Cannot find expected \"pre\" naming in the filename " + name);
    pgmio_post_file_io_error(file);
    return false;
}

// An entity name that names one folder inside the hand-off root.
bool is_plain_entity_name(const std::string& name) {
    return !name.empty() && !FIO_PATH::is_dot_directory(name) && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string crc_text(uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

// The cascaded CRC and MD5 of `files` in order. False after 210006 when a
// file cannot be opened or read whole.
bool checksum_files(bool debug, const std::vector<std::string>& files, std::string& md5_text, std::string& crc) {
    HTL_MD5 md5;
    uint32_t cascaded = 0;
    std::unique_ptr<char[]> block(new char[k_checksum_block]);
    debug_line(debug, "\nCalculating CRC32 and MD5 ...\n");
    for (const std::string& path : files) {
        F2P_REQUIRE(FIO_FILE_SYSTEM::exists(FIO_PATH(path)), "FIO_FILE_SYSTEM::exists(file)");
        std::ifstream in(path, std::ios_base::in | std::ios_base::binary);
        if (!in.is_open()) {
            debug_line(debug, "Unable to open " + path);
            pgmio_post_file_io_error(path);
            return false;
        }
        debug_line(debug, "Process CRC of " + path);
        uint32_t individual = 0;
        std::unique_ptr<HTL_MD5> own(debug ? new HTL_MD5() : nullptr);
        while (in) {
            in.read(block.get(), static_cast<std::streamsize>(k_checksum_block));
            const size_t n = static_cast<size_t>(in.gcount());
            if (n == 0) break;
            const auto* bytes = reinterpret_cast<const unsigned char*>(block.get());
            cascaded = PGMIO_F2P::calculate_hps_crc(bytes, 8 * uint64_t{n}, cascaded);
            md5.update(bytes, n);
            if (debug) {
                individual = PGMIO_F2P::calculate_hps_crc(bytes, 8 * uint64_t{n}, individual);
                own->update(bytes, n);
            }
        }
        if (in.bad() || !in.eof()) {
            debug_line(debug, path + " is bad");
            pgmio_post_file_io_error(path);
            return false;
        }
        if (debug) {
            own->finalize();
            debug_line(debug, "   Individual CRC : " + crc_text(individual));
            debug_line(debug, "   Cascaded CRC : " + crc_text(cascaded));
            debug_line(debug, "   Individual MD5 : " + own->hex_digest());
        }
    }
    md5.finalize();
    md5_text = md5.hex_digest();
    crc = crc_text(cascaded);
    debug_line(debug, "Cascaded MD5 : " + md5_text);
    return true;
}

// The folders of the entities that need an update, joined for 11713.
std::string join_folders(const std::vector<std::string>& folders) {
    std::string text;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) text += i + 1 == folders.size() ? " and \n" : ", \n";
        text += folders[i];
    }
    return text;
}

// One line of the ID file read as into a buffer of k_id_line_buffer
// characters: false for a line (its line feed included) that does not fit.
bool next_id_line(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) return false;
    const size_t end = text.find('\n', at);
    const size_t stop = end == std::string::npos ? text.size() : end + 1;
    if (stop - at > k_id_line_buffer - 1) return false;
    line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    at = stop;
    return true;
}

bool starts_with(const std::string& text, const char* prefix, std::string& rest) {
    const std::string p(prefix);
    if (text.compare(0, p.size(), p) != 0) return false;
    rest = text.substr(p.size());
    return true;
}

}  // namespace

bool PGMIO_F2P::create_hps_isw(const FIO_PATH& output, std::string hps_string, const ZOD_AVOICE* device) {
    const bool debug = cfg_is_on("PGMIO_HPS_ISW_DEBUG", false);
    if (hps_string.empty()) {
        pgmio_post(pgmio_msg_e_asm_hps_parse_error());
        debug_line(debug, "No HPS files passed into PGMIO");
        return false;
    }
    if (cfg_is_on("PGM_SKIP_HPS_ISW_GENERATION", false)) return true;

    std::unique_ptr<PGM_CHAIN_ELEMENT> element(new PGM_CHAIN_ELEMENT(device));
    F2P_REQUIRE(element != nullptr, "no element");
    bool periph = false;
    if (!element->support_hps_iocsr(true, &periph, false)) return true;

    debug_line(debug, "\n\nString passed from ASM : " + hps_string + "\n");
    uint32_t count = 0;
    const std::unique_ptr<std::vector<std::string>[]> entities = parse_asm_hps_string(debug, hps_string, count);
    if (entities == nullptr) {
        debug_line(debug, "Fail to parse the string passed by ASM : " + hps_string);
        pgmio_post(pgmio_msg_e_asm_hps_parse_error());
        return false;
    }
    F2P_REQUIRE(count > 0, "hps_count > 0");

    bool need_update = false;
    std::vector<std::string> collected;
    for (uint32_t i = 0; i < count; ++i) {
        std::string entity_folder;
        // The entity's messages are posted; the caller takes the false into
        // its status.
        if (!create_individual_hps_isw(debug, output, entities[i], need_update, entity_folder, periph)) return false;
        if (need_update) collected.push_back(entity_folder);
    }
    if (!collected.empty())
        pgmio_post(pgmio_msg_w_isw_update(join_folders(collected)));
    else
        pgmio_post(pgmio_msg_i_no_isw_update());
    return true;
}

bool PGMIO_F2P::create_individual_hps_isw(bool debug, const FIO_PATH& output, std::vector<std::string> list,
                                          bool& need_update, std::string& entity_folder, bool periph) {
    F2P_REQUIRE(!output.empty(), "!output_file.empty()");
    F2P_REQUIRE(list.size() >= 2, "hps_list.size() >= 2");
    const std::string& entity = list[0];
    // The entity folder is emptied recursively: a name that is not one
    // plain folder name would reach outside the hand-off root.
    if (!is_plain_entity_name(entity)) {
        pgmio_post(pgmio_msg_e_asm_hps_parse_error());
        return false;
    }
    if (debug) {
        std::cout << "Entity : " << entity << '\n';
        for (size_t i = 1; i < list.size(); ++i) std::cout << "   ISW File : " << list[i] << '\n';
    }

    const std::string project = gen_get_project_dir_path();
    const std::string root = project + "/" + k_handoff_folder;
    const std::string folder = root + entity + "/";
    const std::string hiof_name =
        cfg_is_on("PGMIO_USE_PROJECT_NAME_FOR_HPS_HIOF", false) ? FIO_PATH(output).filename() : entity;
    const std::string hiof = folder + hiof_name + (periph ? ".periph.rbf" : ".hiof");
    const FIO_PATH image(output.fullpath() + ".sof");
    entity_folder = std::string(k_handoff_folder) + entity + "/";

    std::string old_md5;
    std::string old_crc;
    if (!need_update) need_update = backup_hps_signature(debug, folder, old_md5, old_crc);
    for (size_t i = 1; i < list.size() && !need_update; ++i)
        if (!check_hps_isw_exist(debug, project, folder, list[i], need_update)) return false;
    if (!need_update && !FIO_FILE_SYSTEM::exists(FIO_PATH(hiof))) {
        debug_line(debug, "HIOF File : " + hiof + " does not exist (need update)");
        need_update = true;
    }

    if (!create_hps_dest_folder(debug, root, folder)) return false;
    for (size_t i = 1; i < list.size(); ++i)
        if (!create_hps_isw_file(debug, project, folder, list[i])) return false;
    if (!create_hps_hiof(debug, image, hiof)) return false;

    std::vector<std::string> files;
    files.reserve(list.size());
    files.push_back(hiof);
    files.insert(files.end(), list.begin() + 1, list.end());
    std::string md5;
    std::string crc;
    if (!checksum_files(debug, files, md5, crc)) return false;
    if (!need_update) {
        if (crc != old_crc) {
            debug_line(debug, "New CRC32 : " + crc);
            debug_line(debug, "Old CRC32 : " + old_crc);
            need_update = true;
        } else if (md5 != old_md5) {
            debug_line(debug, "New MD5 : " + md5);
            debug_line(debug, "Old MD5 : " + old_md5);
            need_update = true;
        }
    }

    const std::string id_path = folder + "id";
    debug_line(debug, "Writing ID file " + id_path);
    const std::string text = std::string(k_id_header) + "\n" + k_md5_prefix + md5 + "\n" + k_crc_prefix + crc + "\n";
    if (!FIO_TEMP_OUTPUT::write_whole(FIO_PATH(id_path).fullpath(), text.data(), text.size())) {
        debug_line(debug, "Unable to write out ID file " + id_path);
        pgmio_post_file_io_error(id_path);
        return false;
    }
    return true;
}

bool PGMIO_F2P::create_hps_dest_folder(bool debug, const std::string& root, const std::string& folder) {
    // A link in place of the entity folder is removed as a link: emptying
    // it would empty whatever folder it points to.
    if (FIO_FILE_SYSTEM::is_symbolic_link(FIO_PATH(folder)) && !FIO_FILE_SYSTEM::remove(FIO_PATH(folder))) {
        debug_line(debug, "Fail to clear HPS DIR " + folder);
        pgmio_post_file_io_error(folder);
        return false;
    }
    if (FIO_FILE_SYSTEM::exists(FIO_PATH(folder))) {
        if (!clear_current_directory(debug, folder)) {
            debug_line(debug, "Fail to clear HPS DIR " + folder);
            pgmio_post_file_io_error(folder);
            return false;
        }
        debug_line(debug, "End directory: " + FIO_FILE_SYSTEM::get_current_directory());
        return true;
    }
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(root)) && FIO_FILE_SYSTEM::mkdir(FIO_PATH(root)) != 0) {
        debug_line(debug, "Fail to create HANDOFF DIR " + root);
        pgmio_post_file_io_error(root);
        return false;
    }
    if (FIO_FILE_SYSTEM::mkdir(FIO_PATH(folder)) != 0) {
        debug_line(debug, "Fail to create HPS DIR " + folder);
        pgmio_post_file_io_error(folder);
        return false;
    }
    return true;
}

namespace {

std::function<void(const std::string&)>& before_clearing_entry_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Empties the folder open as `dir` (shown as `shown`, ending in "/"): every
// entry is looked at, re-moded and removed through the folder's descriptor
// (fstatat, fchmodat, unlinkat, never following a link), and a sub-folder is
// opened from it with O_NOFOLLOW and emptied the same way before it goes.
// An entry swapped for a link between the listing and its removal is removed
// as the link; nothing outside the folder is reached. The entries are listed
// first and handled after the walk, so removing them cannot disturb it.
bool clear_folder_at(bool debug, int dir, const std::string& shown, bool force) {
    debug_line(debug, "Clearing directory " + shown);
    std::vector<std::string> names;
    {
        int walk_fd = ::dup(dir);
        DIR* walk = walk_fd >= 0 ? ::fdopendir(walk_fd) : nullptr;
        if (walk == nullptr) {
            bk_close_fd(walk_fd);
            return false;
        }
        ::rewinddir(walk);
        while (const struct dirent* entry = ::readdir(walk))
            if (!FIO_PATH::is_dot_directory(entry->d_name)) names.emplace_back(entry->d_name);
        const BK_NO_CANCEL hold;
        ::closedir(walk);
    }
    bool ok = true;
    for (const std::string& name : names) {
        const std::string path = shown + name;
        struct stat info {};
        const bool listed = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        const bool is_folder = listed && S_ISDIR(info.st_mode);
        if (const auto& hook = before_clearing_entry_hook()) hook(path);
        if (is_folder) {
            int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && clear_folder_at(debug, sub, path + "/", force);
            bk_close_fd(sub);
            ok = ok && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
        } else {
            // Only a regular file inside the folder gets new permissions; a
            // link is removed as a link and its target keeps its mode.
            if (force && listed && S_ISREG(info.st_mode))
                (void)::fchmodat(dir, name.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
            ok = ::unlinkat(dir, name.c_str(), 0) == 0;
        }
        debug_line(debug, std::string("Deleting") + (is_folder ? " folder " : " file ") + path + " : " +
                              (ok ? "true" : "false"));
        if (!ok) break;
    }
    return ok;
}

}  // namespace

void pgmio_f2p_test_before_clearing_entry(std::function<void(const std::string& path)> hook) {
    before_clearing_entry_hook() = std::move(hook);
}

bool PGMIO_F2P::clear_current_directory(bool debug, const std::string& folder) {
    // The folder itself is opened without following a link; what lies in
    // it is reached only through its descriptor.
    int dir = ::open(FIO_PATH(folder).fullpath().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        debug_line(debug, "Clearing directory " + folder);
        return false;
    }
    const std::string shown = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    const bool ok = clear_folder_at(debug, dir, shown, cfg_is_on("PGMIO_FORCE_DELETE_READ_ONLY_FILE", true));
    bk_close_fd(dir);
    return ok;
}

bool PGMIO_F2P::check_hps_isw_exist(bool debug, const std::string& /*project*/, const std::string& folder,
                                    const std::string& file, bool& need_update) {
    F2P_REQUIRE(!need_update, "!need_update");
    std::string post;
    if (!post_name_or_report(debug, file, post)) return false;
    const std::string path = folder + post;
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(path))) {
        debug_line(debug, "Post ISW File : " + path + " does not exist (need update) ");
        need_update = true;
    }
    return true;
}

bool PGMIO_F2P::create_hps_isw_file(bool debug, const std::string& project, const std::string& folder,
                                    std::string& file) {
    const std::string source = cfg_is_on("PGMIO_HPS_INCLUDE_PROJ_DIR", false) ? project + file : file;
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(source)) || source.find(k_pre) == std::string::npos) {
        debug_line(debug, "Fullpath: " + source + " does not exist or do not have \"pre\" naming");
        pgmio_post_file_io_error(file);
        return false;
    }
    std::string post;
    if (!post_name_or_report(debug, file, post)) return false;
    const std::string destination = folder + post;
    if (!FIO_FILE_SYSTEM::copy(FIO_PATH(source), FIO_PATH(destination), true, false)) {
        debug_line(debug, "Fail to copying file");
        pgmio_post_file_io_error(file);
        return false;
    }
    file = destination;
    return true;
}

bool PGMIO_F2P::create_hps_hiof(bool debug, const FIO_PATH& image, const std::string& hiof) {
    if (!FIO_FILE_SYSTEM::exists(image)) {
        debug_line(debug, "Fail to generate IOCSR file because fail to find SOF " + image.text());
        pgmio_post(pgmio_msg_e_partial_missing_file(image.text()));
        return false;
    }
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(new PGM_CHAIN_ELEMENT(nullptr));
    F2P_REQUIRE(element != nullptr, "out of memory");
    element->set_path(image);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), false, nullptr, false)) return false;
    if (element->get_bitfield() == nullptr || !element->support_hps_iocsr(true, nullptr, false)) return false;
    element->set_hps_iocsr_file(hiof);
    // The element reports the failures it can name (11714 among them); the
    // user sees one 11714 either way.
    const uint64_t reported = msg_post_count(k_hiof_gen_error_id);
    if (element->write_hps_iocsr_file()) return true;
    if (msg_post_count(k_hiof_gen_error_id) == reported) pgmio_post(pgmio_msg_e_hps_hiof_gen_error());
    return false;
}

bool PGMIO_F2P::backup_hps_signature(bool debug, const std::string& folder, std::string& md5, std::string& crc) {
    md5.clear();
    crc.clear();
    const std::string path = folder + "id";
    if (!FIO_FILE_SYSTEM::exists(FIO_PATH(path))) return true;
    debug_line(debug, "Reading existing ID file " + path);
    // Three lines of at most 127 characters each are all that is read.
    std::string text(3 * (k_id_line_buffer - 1), '\0');
    {
        std::ifstream in(path, std::ios_base::in | std::ios_base::binary);
        if (!in.is_open()) return true;
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad()) return true;
        text.resize(static_cast<size_t>(in.gcount()));
    }
    size_t at = 0;
    std::string header, md5_line, crc_line, old_md5, old_crc;
    const bool valid = next_id_line(text, at, header) && header == k_id_header && next_id_line(text, at, md5_line) &&
                       starts_with(md5_line, k_md5_prefix, old_md5) && next_id_line(text, at, crc_line) &&
                       starts_with(crc_line, k_crc_prefix, old_crc);
    if (!valid) return true;
    md5 = old_md5;
    crc = old_crc;
    return false;
}
