// PGMIO_F2P's external encryption: the tool hcrypt (docs/hcrypt.md), run
// with an argument vector through taskrun, and the encryption script run
// through the generator bridge's scripting road.
//
// Every file of a run lives in the request's side folder (GEN_SIDE_FOLDER,
// mode 0700): the key file (exclusive, mode 0600, written through its
// descriptor) exists while one run lasts; the plain bitstream is written
// through the descriptor of its exclusive creation; the tool runs with the
// folder as its working folder (entered through the folder's descriptor)
// and is handed the files' names there, creates its outputs under names
// that hold nothing yet, and they are read back through the folder's
// descriptor: no file is reached through the folder's path, which another
// user of a shared temporary folder can redirect. All are removed on every
// path, the folder with them. The frames of the element's list 0 go to the
// tool; the list handed in receives the encrypted result. Edits the split
// mode makes to list 0 are undone byte for byte before returning. The
// element keeps whether the tool took its fixed IV of regression-test mode,
// so the conversion names the outputs made from the result (290002). A run
// of a tool that the setting "pgmio_hcrypt_path" chose is said (290003).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "basekit/side_folder.h"
#include "basekit/byte_order.h"
#include "basekit/no_cancel.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_copy.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_owned_push.h"
#include "prefstore/prefstore.h"
#include "devinfo/devinfo.h"
#include "hcrypt/hcrypt_fixed_iv.h"
#include "hekfile/hekfile.h"
#include "taskrun/taskrun.h"

#define HCRYPT_REQUIRE(condition, text)                                                          \
    do {                                                                                         \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_f2p_hcrypt", __LINE__); \
    } while (0)

namespace {

constexpr uint32_t MIN_OPT = 0;
constexpr uint32_t MAX_OPT = 3;
constexpr const char* TOOL = "hcrypt";
constexpr const char* KEY_NAME = "key1";
constexpr size_t WRITE_BUFFER = size_t{1} << 20;

// Frame-generator block types this encryption looks at.
constexpr uint32_t BLOCK_OPTIONS = 33;
constexpr uint32_t BLOCK_20 = 20;
constexpr uint32_t BLOCK_21 = 21;
constexpr uint32_t BLOCK_26 = 26;
constexpr uint32_t BLOCK_CRAM = 37;
constexpr uint32_t BLOCK_ERAM = 38;
constexpr uint32_t BLOCK_40 = 40;
constexpr uint32_t SPLIT_BLOCK_LIMIT = 107;
constexpr size_t EDITED_BYTE = 12;

// Generator option fields written into the block-33 frame, and the
// programming option cleared there in split mode.
constexpr NPCF_OB_DATA_TYPE OB_SIZE = NPCF_OB_DATA_TYPE(51);
constexpr NPCF_OB_DATA_TYPE OB_IGNORE_LCVS_ID_CHECK = NPCF_OB_DATA_TYPE(53);
constexpr NPCF_OB_DATA_TYPE OB_SIZE_UNIT = NPCF_OB_DATA_TYPE(94);
constexpr PGMIO_PCF_OPTIONS_ENUM OPTION_107 = PGMIO_PCF_OPTIONS_ENUM(107);
constexpr PGMIO_CONFIG_SCHEME SCHEME_13 = PGMIO_CONFIG_SCHEME(13);

// Removes the named files of the side folder when it goes, whatever path
// leaves the scope.
struct REMOVE_ON_EXIT {
    GEN_SIDE_FOLDER& side;
    std::vector<std::string> paths;
    ~REMOVE_ON_EXIT() {
        for (const std::string& path : paths)
            if (!path.empty()) side.remove(path);
    }
};

// Checks every option of the record, in record order, against its range.
void check_security_options(const PGM_HCRYPT_SECURITY_OPTS& o) {
    struct FIELD {
        uint32_t value;
        const char* text;
    };
    const FIELD fields[] = {
        {o.no_pr, "security_opts.no_pr >= min_opt && security_opts.no_pr <= max_opt"},
        {o.no_jtag_key, "security_opts.no_jtag_key >= min_opt && security_opts.no_jtag_key <= max_opt"},
        {o.no_jtag_ext, "security_opts.no_jtag_ext >= min_opt && security_opts.no_jtag_ext <= max_opt"},
        {o.epof_only, "security_opts.epof_only >= min_opt && security_opts.epof_only <= max_opt"},
        {o.no_config, "security_opts.no_config >= min_opt && security_opts.no_config <= max_opt"},
        {o.no_jtag, "security_opts.no_jtag >= min_opt && security_opts.no_jtag <= max_opt"},
        {o.no_hps_jtag, "security_opts.no_hps_jtag >= min_opt && security_opts.no_hps_jtag <= max_opt"},
        {o.no_otp_key, "security_opts.no_otp_key >= min_opt && security_opts.no_otp_key <= max_opt"},
        {o.no_battery_key, "security_opts.no_battery_key >= min_opt && security_opts.no_battery_key <= max_opt"},
        {o.lock_battery_key,
         "security_opts.lock_battery_key >= min_opt && security_opts.lock_battery_key <= max_opt"},
    };
    for (const FIELD& f : fields) HCRYPT_REQUIRE(f.value >= MIN_OPT && f.value <= MAX_OPT, f.text);
    HCRYPT_REQUIRE(o.secure >= 2 && o.secure <= MAX_OPT, "security_opts.secure >= 2 && security_opts.secure <= max_opt");
}

// The option switches of the record, in field order.
void append_option_switches(const PGM_HCRYPT_SECURITY_OPTS& o, std::vector<std::string>& argv) {
    const std::pair<const char*, uint32_t> levels[] = {
        {"--no-pr=", o.no_pr},           {"--no-jtag-key=", o.no_jtag_key},
        {"--no-jtag-ext=", o.no_jtag_ext}, {"--epof-only=", o.epof_only},
        {"--no-config=", o.no_config},   {"--no-jtag=", o.no_jtag},
        {"--no-hps-jtag=", o.no_hps_jtag}, {"--no-otp-key=", o.no_otp_key},
        {"--no-battery-key=", o.no_battery_key}, {"--lock-battery-key=", o.lock_battery_key},
    };
    for (const auto& [name, value] : levels)
        if (value != 0) argv.push_back(name + std::to_string(value));
    if (o.secure != 2) argv.push_back("--secure=" + std::to_string(o.secure));
}

// The tool's full path: in the folder `setting` names (the setting
// "pgmio_hcrypt_path"), else in the folder of the running program. Never
// searched on PATH.
std::string tool_path(const std::string& tool, const std::string& setting) {
    std::string folder = setting;
    if (folder.empty()) folder = FIO_PATH(gen_get_module_fullpath()).full_directory();
    if (folder.empty()) return std::string();
    if (folder.back() != '/') folder += '/';
    return FIO_PATH(folder + tool).fullpath();
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Buffered whole-write of frame bytes into a new file of the side folder,
// through the descriptor of its exclusive creation (mode 0600).
class FRAME_FILE {
public:
    // `path` is set to the new file's full path ("" when it cannot be made).
    FRAME_FILE(GEN_SIDE_FOLDER& side, const char* prefix, const char* extension, std::string& path) {
        // The buffer first: a constructor that throws leaves no descriptor.
        m_buffer.reserve(WRITE_BUFFER);
        m_fd = side.create(prefix, extension, path);
    }
    ~FRAME_FILE() { close(); }
    FRAME_FILE(const FRAME_FILE&) = delete;
    FRAME_FILE& operator=(const FRAME_FILE&) = delete;

    void put(const unsigned char* data, size_t n) {
        while (n > 0 && m_fd >= 0) {
            const size_t take = std::min(n, WRITE_BUFFER - m_buffer.size());
            m_buffer.insert(m_buffer.end(), data, data + take);
            data += take;
            n -= take;
            if (m_buffer.size() == WRITE_BUFFER) flush();
        }
    }
    // Flushes and closes, with cancellation held off (it runs from the
    // destructor too); true when every byte was written.
    bool close() {
        if (m_fd < 0) return false;
        BK_NO_CANCEL hold;
        flush();
        const bool closed = bk_close_fd(m_fd) == 0;
        m_ok = m_ok && closed;
        return m_ok;
    }
    bool good() const { return m_fd >= 0 && m_ok; }

private:
    void flush() {
        size_t at = 0;
        while (m_ok && at < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + at, m_buffer.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) m_ok = false;
            else at += static_cast<size_t>(n);
        }
        m_buffer.clear();
    }
    int m_fd = -1;
    bool m_ok = true;
    std::vector<unsigned char> m_buffer;
};

// The saved state of the frames the encryption edits, put back exactly.
struct SAVED_BYTES {
    PGMIO_BIT_VECTOR* frame = nullptr;
    size_t offset = 0;
    std::vector<unsigned char> bytes;
    void save(PGMIO_BIT_VECTOR* f, size_t at, size_t n) {
        frame = f;
        offset = at;
        const unsigned char* data = f->get_base_address();
        bytes.assign(data + at, data + at + n);
    }
    void restore() const {
        if (frame != nullptr) std::memcpy(frame->get_base_address() + offset, bytes.data(), bytes.size());
    }
};

size_t bytes_of(const PGMIO_BIT_VECTOR* frame) { return static_cast<size_t>(frame->get_bit_size() / 8); }

// A new vector of the whole side file `path`, opened through the side
// folder's descriptor; null after 210006 naming it when the file is
// missing, empty or unreadable.
PGMIO_BIT_VECTOR* read_result(const GEN_SIDE_FOLDER& side, const std::string& path) {
    const BK_FD file(side.open_file(path, O_RDONLY));
    struct stat info {};
    PGMIO_BIT_VECTOR* vector = nullptr;
    if (file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        vector = PGMIO_F2P::create_bv_from_fd(file.get());
    if (vector == nullptr) pgmio_post_file_io_error(path);
    return vector;
}

// The name under which the tool, run in the side folder, reaches `path`:
// a file of the folder by its name there, so nothing is looked up through
// the folder's path (another user who may write the temporary folder can
// move the folder away and put a link at its name); any other file as
// given, a relative name made full against the caller's working folder.
std::string name_for_tool(const GEN_SIDE_FOLDER& side, const std::string& path) {
    if (path.empty() || path[0] == '/') {
        const std::string entry = side.entry(path);
        return entry.empty() ? path : entry;
    }
    return FIO_PATH(path).fullpath();
}

}  // namespace

bool PGMIO_F2P::gen_temp_key_file(const std::string& key, std::string& path, std::string& name) {
    name = KEY_NAME;
    // The file goes to the side folder of the caller's scope.
    GEN_SIDE_FOLDER* side = GEN_SIDE_FOLDER::current();
    path.clear();
    if (side == nullptr) {
        pgmio_post_file_io_error(gen_get_temp_path());
        return false;
    }
    FRAME_FILE file(*side, "KEY", "key", path);
    if (path.empty()) {
        pgmio_post_file_io_error(side->where() + "/KEY*.key");
        return false;
    }
    HEK_SECRET_TEXT line;
    line.text.reserve(name.size() + key.size() + 2);
    line.text.append(name).append(" ").append(key).append("\n");
    file.put(reinterpret_cast<const unsigned char*>(line.text.data()), line.text.size());
    if (!file.close()) {
        side->remove(path);
        pgmio_post_file_io_error(path);
        path.clear();
        return false;
    }
    return true;
}

bool PGMIO_F2P::run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool volatile_key,
                                    bool use_lockto, PGM_HCRYPT_SECURITY_OPTS options) {
    // The options are checked before the key is written, so no internal
    // error leaves a key file behind.
    check_security_options(options);
    const std::string folder_setting = cfg_get_value("pgmio_hcrypt_path");
    const std::string program = tool_path(tool, folder_setting);
    if (!is_executable_file(program)) {
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason("The encryption tool " +
                                                                (program.empty() ? tool : program) +
                                                                " could not be run."));
        return false;
    }
    // The setting chooses the program that is handed the key (and that may
    // fix the IV): said each time such a program runs.
    if (!folder_setting.empty())
        pgmio_post_security_setting("pgmio_hcrypt_path", folder_setting,
                                    "the encryption tool " + program + " is run and handed the AES key file");
    // The key file and whatever the tool writes stay in the request's side
    // folder (a scope of the caller's when one is open).
    GEN_SIDE_FOLDER side;
    REMOVE_ON_EXIT key_file{side, {}};
    std::string key_path;
    std::string key_name;
    if (!gen_temp_key_file(key, key_path, key_name)) return false;
    key_file.paths.push_back(key_path);

    // The tool runs in the side folder, entered through its descriptor, and
    // is handed the names of the folder's files there: the key, and the
    // bitstreams when they are side files too.
    std::vector<std::string> argv{program, "-e", "--keyfile=" + side.entry(key_path), "--keyname=" + key_name};
    if (use_lockto) argv.push_back("--lockto=" + name_for_tool(side, lockto));
    if (volatile_key) argv.push_back("--keystore=battery");
    append_option_switches(options, argv);
    argv.insert(argv.end(), {"-b", name_for_tool(side, input), "-b", name_for_tool(side, output)});
    if (pgmio_debug_enabled(2)) {
        std::string command;
        for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
        pgmio_debug(2, "run_encryption_tool: %s", command.c_str());
    }
    const int status = thr_run_argv(argv, std::string(), side.fd());
    if (status == 0) return true;
    // taskrun's 127: the program never started.
    pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
        status == 127 ? "The encryption tool " + program + " could not be run."
                      : "The encryption tool " + tool + " failed with exit status " + std::to_string(status) + "."));
    return false;
}

bool PGMIO_F2P::run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool volatile_key,
                                    bool use_lockto) {
    return run_encryption_tool(tool, input, output, lockto, key, volatile_key, use_lockto,
                               PGM_HCRYPT_SECURITY_OPTS{});
}

bool PGMIO_F2P::encrypt_with_external_tool(const std::string& /*tool*/, PGM_CHAIN_ELEMENT* element, BV_LIST& list,
                                           unsigned long /*count*/, PGMIO_CCF* setup) {
    HCRYPT_REQUIRE(element != nullptr, "element != NULL");
    HCRYPT_REQUIRE(m_fbgen_flow, "m_fbgen_flow");
    BV_LIST* frames = element->get_bv_list(0);
    HCRYPT_REQUIRE(frames != nullptr, "bv_list != NULL");
    const PGM_HCRYPT_SECURITY_OPTS options = element->get_hcrypt_security_opts();
    check_security_options(options);

    HEK_SECRET_TEXT key;
    element->get_key_string(PGM_AES_KEY_TYPE(0), key.text, true);
    if (key.text.empty()) {
        const FIO_PATH* hek = element->get_hek_path();
        pgmio_post(pgmio_msg_e_fail_to_extract_aes_key(hek != nullptr ? hek->text() : std::string()));
        return false;
    }

    const bool lockto_disabled = cfg_is_on("PGMIO_DISABLE_LOCK_TO_OPTION", false);
    const ZODAVO_DEVICE_INFO* info = m_device->get_info();
    HCRYPT_REQUIRE(info != nullptr, "device_info != NULL");
    const bool cvp = element->get_cvp_pcie_enabled_flag();
    const int32_t split_block = cvp ? info->fbgen_cvp_core_start_block : info->fbgen_hps_core_start_block;
    const bool split = (cvp || (setup != nullptr && setup->get_create_hps_iocsr_file())) && split_block > 0 &&
                       static_cast<uint32_t>(split_block) < SPLIT_BLOCK_LIMIT;

    PGMIO_BIT_VECTOR* option_frame = nullptr;
    PGMIO_BIT_VECTOR* frame20 = nullptr;
    PGMIO_BIT_VECTOR* frame21 = nullptr;
    PGMIO_BIT_VECTOR* frame26 = nullptr;
    uint64_t total = 0;
    uint64_t memory = 0;
    for (PGMIO_BIT_VECTOR* frame : *frames) {
        HCRYPT_REQUIRE(frame != nullptr, "bit_vector != NULL");
        const uint32_t type = frame->get_fbgen_block_type();
        if (type == BLOCK_OPTIONS) option_frame = frame;
        else if (type == BLOCK_20) frame20 = frame;
        else if (type == BLOCK_21) frame21 = frame;
        else if (type == BLOCK_26) frame26 = frame;
        total += bytes_of(frame);
        if (type == BLOCK_CRAM || type == BLOCK_ERAM || type == BLOCK_40) memory += bytes_of(frame);
    }
    HCRYPT_REQUIRE(option_frame != nullptr && bytes_of(option_frame) > 0, "option_frame != NULL");
    if (split) {
        for (const PGMIO_BIT_VECTOR* frame : {frame20, frame21})
            HCRYPT_REQUIRE(frame == nullptr || bytes_of(frame) > EDITED_BYTE, "frame_size > 12");
        HCRYPT_REQUIRE(frame26 == nullptr || bytes_of(frame26) > 0, "frame_size > 0");
    }

    uint64_t size = 8 * (total + memory / 63);
    unsigned char size_unit = 1;
    if (m_pgm_mode == SCHEME_13) {
        size /= 4;
        size_unit = 0;
    }

    // Every byte edited below is saved first and put back on every path:
    // the option frame whole (its fields and CRC), and the split mode's
    // single bytes. The size fields stay only when the encryption succeeds.
    SAVED_BYTES option_before;
    option_before.save(option_frame, 0, bytes_of(option_frame));
    unsigned char size_bytes[4];
    gen_store_le32(size_bytes, static_cast<uint32_t>(size));
    const unsigned char lcvs = static_cast<unsigned char>(
        cfg_is_on("PGMIO_IGNORE_LCVS_ID_CHECK", setup != nullptr && setup->get_ignore_lcvs_id_check()) ? 1 : 0);
    uint32_t n_bits = 0;
    modify_fbgen_option_frame(option_frame, OB_SIZE, size_bytes, 4, &n_bits, nullptr);
    modify_fbgen_option_frame(option_frame, OB_IGNORE_LCVS_ID_CHECK, &lcvs, 1, &n_bits, nullptr);
    modify_fbgen_option_frame(option_frame, OB_SIZE_UNIT, &size_unit, 1, &n_bits, nullptr);
    SAVED_BYTES option_after;
    option_after.save(option_frame, 0, bytes_of(option_frame));

    SAVED_BYTES saved20, saved21, saved26;
    if (split) {
        if (frame21 != nullptr) {
            saved21.save(frame21, EDITED_BYTE, 1);
            unsigned char& b = frame21->get_base_address()[EDITED_BYTE];
            if (!lockto_disabled) b = static_cast<unsigned char>(b | 0x20);
            b = static_cast<unsigned char>(b & ~0x01);
        }
        if (frame20 != nullptr) {
            saved20.save(frame20, EDITED_BYTE, 1);
            frame20->get_base_address()[EDITED_BYTE] &= static_cast<unsigned char>(~0x02);
        }
        if (frame26 != nullptr) {
            saved26.save(frame26, 0, 1);
            frame26->get_base_address()[0] = 0;
        }
        const unsigned char zero = 0;
        modify_option_frame(option_frame, OPTION_107, &zero, 1, &n_bits);
    }

    bool result = false;
    {
        // The side files, in the request's private folder; all removed
        // when this scope ends (the folder with them when it is the
        // request's own). The tool creates each output under a name that
        // holds nothing yet, its lock file beside it.
        GEN_SIDE_FOLDER side;
        REMOVE_ON_EXIT temporaries{side, {}};
        std::string rbf;
        std::string rbfc;
        std::string current;
        std::unique_ptr<FRAME_FILE> out = std::make_unique<FRAME_FILE>(side, "RBF", "rbf", rbf);
        const auto sibling = [](const std::string& of, const char* ext) {
            return of.empty() ? std::string() : FIO_PATH(of).extension(ext).text();
        };
        const std::string rbfe = sibling(rbf, "rbfe");
        temporaries.paths = {rbf, rbfe, sibling(rbfe, "hlk")};

        bool written = !rbf.empty();
        if (!written) pgmio_post_file_io_error(side.where() + "/RBF*.rbf");
        if (written) {
            current = rbf;
            for (const PGMIO_BIT_VECTOR* frame : *frames) {
                if (split && current == rbf && frame->get_fbgen_block_type() == static_cast<uint32_t>(split_block)) {
                    written = out->close();
                    if (!written) break;
                    out = std::make_unique<FRAME_FILE>(side, "RBF", "rbfc", rbfc);
                    current = rbfc;
                    temporaries.paths.insert(temporaries.paths.end(),
                                             {rbfc, sibling(rbfc, "rbfi"), sibling(rbfc, "hlk")});
                    if (rbfc.empty()) {
                        written = false;
                        current = side.where() + "/RBF*.rbfc";
                        break;
                    }
                }
                if (bytes_of(frame) > 0) out->put(frame->get_base_address(), bytes_of(frame));
            }
            written = written && out->close();
            if (!written) pgmio_post_file_io_error(current);
        }
        const std::string rbfi = sibling(rbfc, "rbfi");
        const std::string hlk = sibling(rbfe, "hlk");

        const bool volatile_key = element->get_configure_volatile_security_key();
        // Asked as the tool starts: the switch of its IV, if one fixes it.
        const std::string fixed_iv = hcrypt_fixed_iv_switch_of_child();
        bool ran = written && run_encryption_tool(TOOL, rbf, rbfe, std::string(), key.text, volatile_key, false,
                                                  options);
        if (ran && element->get_gen_hcrypt_lockto()) {
            // The lock-to file is an output of the request like the
            // bitstream: finished under a temporary name and put in place
            // with the request's other files, or not at all, and told of
            // only then.
            const FIO_PATH* target = element->get_gen_hcrypt_hlk_path();
            const std::string target_text = target != nullptr ? target->text() : std::string();
            std::unique_ptr<FIO_TEMP_OUTPUT> kept;
            if (!target_text.empty()) kept = std::make_unique<FIO_TEMP_OUTPUT>(target->fullpath());
            const BK_FD lock_file(side.open_file(hlk, O_RDONLY));
            if (kept && fio_temp_copy_from(*kept, lock_file.get()) && kept->commit()) {
                pgmio_post_receipt(pgmio_msg_i_hlk_file_created(target_text));
            } else {
                pgmio_post_file_io_error(target_text);
                ran = false;
            }
        }
        if (ran && split)
            ran = run_encryption_tool(TOOL, rbfc, rbfi, rbfe, key.text, volatile_key, !lockto_disabled, options);

        // The results are read whole before the list is touched.
        std::unique_ptr<PGMIO_BIT_VECTOR> encrypted;
        std::unique_ptr<PGMIO_BIT_VECTOR> core;
        if (ran) encrypted.reset(read_result(side, rbfe));
        if (ran && encrypted && split) core.reset(read_result(side, rbfi));
        if (encrypted && (!split || core)) {
            for (PGMIO_BIT_VECTOR* v : {encrypted.get(), core.get()}) {
                if (v == nullptr) continue;
                v->set_encrypted_only(true);
                v->set_dev_cfg_encrypted_only(true);
                v->set_compressed_only(false);
                v->set_dev_cfg_compressed_only(false);
            }
            if (core) core->set_fbgen_block_type(static_cast<uint32_t>(split_block));
            // The conversion names each output made from these frames when
            // the tool took its fixed IV.
            element->set_fixed_iv_switch(fixed_iv);
            result = true;
        }

        // List 0 back as it was (but for the kept option fields) before the
        // list is replaced: both may be one list.
        (result ? option_after : option_before).restore();
        saved20.restore();
        saved21.restore();
        saved26.restore();
        if (result) {
            for (PGMIO_BIT_VECTOR* v : list) delete v;
            list.clear();
            pgmio_push_back_owned(list, std::move(encrypted));
            if (core) pgmio_push_back_owned(list, std::move(core));
        }
    }
    return result;
}

bool PGMIO_F2P::encrypt_with_python_script(const std::string& script, PGM_CHAIN_ELEMENT* element, BV_LIST& list) {
    HCRYPT_REQUIRE(element != nullptr, "element != NULL");
    const FIO_PATH* hek = element->get_hek_path();
    const std::string hek_path = hek != nullptr && !hek->empty() ? hek->fullpath() : std::string();
    const FIO_PATH& passphrase = element->get_password_path();
    const std::string passphrase_path = passphrase.empty() ? std::string() : passphrase.fullpath();
    // The entry's fields are separated by ";": a path holding one would
    // split into arguments of its own.
    for (const std::string* path : {&hek_path, &passphrase_path}) {
        if (path->find(';') != std::string::npos) {
            pgmio_post_file_io_error(*path);
            return false;
        }
    }
    std::string entry = script + ";external_encrypt_function;--key=" + hek_path;
    if (!passphrase_path.empty()) entry += ";--passphrase=" + passphrase_path;
    std::vector<std::string> scripts{entry};
    return PGMIO_FBGEN_PROXY::run_python_scripts(&list, scripts, "encrypt");
}

#undef HCRYPT_REQUIRE
