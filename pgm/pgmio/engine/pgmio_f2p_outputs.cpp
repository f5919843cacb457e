// Device information and raw output files of the conversion engine:
// create_device_information_file (the identity a programming trace log
// recorded, as text), create_output_file (a byte buffer), and
// create_output_text_file (lines) write through finished-or-nothing
// temporary files; create_bv_from_fd reads the file open as a descriptor
// whole into a new bit vector, create_bv_from_file a file it opens by name
// through it. The writers are
// exported for the suite's other components; the security step reads the
// outside encryption tool's output back with create_bv_from_fd.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_outputs.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"
#include "streamkit/streamkit.h"

namespace {

constexpr const char k_open_failed[] = "Fail to open the file to write.";
constexpr const char k_write_failed[] = "Fail to write the file.";

// The bit count is 32 bits wide, so a file of 2^29 bytes or more has no
// bit vector.
constexpr uint64_t k_max_bv_file_bytes = (uint64_t{1} << 29) - 1;

std::function<void()>& after_status_hook() {
    static std::function<void()> hook;
    return hook;
}

// Writes the file `name` whole through a temporary file beside it: `body`
// fills the stream. A file that cannot be started, written or put in place
// posts 20398 with `kind`, the name and the reason, and leaves no file (an
// earlier file stays as it was).
bool write_through_temp(const std::string& kind, const std::string& name,
                        const std::function<void(std::ostream&)>& body) {
    const std::string full_path = FIO_PATH(name).fullpath();
    bool opened = false;
    bool written = false;
    {
        // Declared before the stream, so the stream is closed before an
        // uncommitted temporary file is removed.
        FIO_TEMP_OUTPUT temp(full_path);
        if (!full_path.empty() && temp.fd() >= 0) {
            HTL_ZOFSTREAM os;
            os.open(temp.fd(), false);
            opened = os.is_open();
            if (opened) {
                body(os);
                os.flush();
                const bool good = os.good();
                os.close();
                written = good && !os.fail() && temp.commit();
            }
        }
    }
    if (!written) pgmio_post(pgmio_msg_e_fail_to_create_file(kind, name, opened ? k_write_failed : k_open_failed));
    return written;
}

// The payload of the first sound packet of `type` as one hexadecimal text;
// false when there is none.
bool packet_hex(const PGMALGO_TRACE_LOG_MGR& manager, uint16_t type, std::string& hex) {
    uint32_t size = 0;
    const unsigned char* packet = manager.get_packet(type, size, false);
    // The manager hands out only packets whose size covers their header.
    if (packet == nullptr || size < PGMALGO_TRACE_LOG_PACKET::k_header_bytes) return false;
    hex = PROGSHARED::convert_byte_array_to_hex_string(packet + PGMALGO_TRACE_LOG_PACKET::k_header_bytes,
                                                       size - PGMALGO_TRACE_LOG_PACKET::k_header_bytes, true, true);
    return true;
}

}  // namespace

void pgmio_f2p_test_after_bv_file_status(std::function<void()> hook) { after_status_hook() = std::move(hook); }

bool PGMIO_F2P::create_device_information_file(std::string file_name,
                                               const std::vector<PGMALGO_TRACE_LOG_PACKET>* packet_list) {
    static const std::string kind = "device information";
    pgmio_debug(2, "Generate device information file");
    F2P_REQUIRE(packet_list != nullptr, "packet_list");
    if (packet_list->empty()) {
        pgmio_post(pgmio_msg_e_fail_to_create_file(kind, file_name, "No device information examined."));
        return false;
    }
    PGMALGO_TRACE_LOG_MGR manager;
    manager.set_packet_list(packet_list);
    std::string text;
    std::string hex;
    if (packet_hex(manager, 11, hex)) text += "Device UID = " + hex + "\n";
    if (packet_hex(manager, 10, hex)) text += "Device Identity = " + hex + "\n";
    const bool written = write_through_temp(kind, file_name, [&text](std::ostream& os) {
        os.write(text.data(), static_cast<std::streamsize>(text.size()));
    });
    if (!written) return false;
    pgmio_post(pgmio_msg_i_file_created(kind, file_name));
    return true;
}

void PGMIO_F2P::create_output_file(std::string file_name, const unsigned char* data, uint32_t size) {
    F2P_REQUIRE(data != nullptr, "data");
    F2P_REQUIRE(size > 0, "data_size > 0");
    const std::string kind = gen_toupper(FIO_PATH(file_name).extension());
    const bool written = write_through_temp(kind, file_name, [data, size](std::ostream& os) {
        os.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    });
    if (written) pgmio_post(pgmio_msg_i_file_created(kind, file_name));
}

void PGMIO_F2P::create_output_text_file(std::string file_name, std::vector<std::string> lines) {
    static const std::string kind = "text";
    const bool written = write_through_temp(kind, file_name, [&lines](std::ostream& os) {
        for (const std::string& line : lines) {
            if (!os.good()) return;
            os.write(line.data(), static_cast<std::streamsize>(line.size()));
            os.put('\n');
        }
    });
    if (written) pgmio_post(pgmio_msg_i_file_created(kind, file_name));
}

PGMIO_BIT_VECTOR* PGMIO_F2P::create_bv_from_file(const std::string& file_name) {
    // The caller treats null as failure and names the file itself; a file
    // the encryption tool did not leave, or left short, is such a failure,
    // not a broken invariant.
    FIO_STAT status;
    if (!FIO_FILE_SYSTEM::status(FIO_PATH(file_name), &status)) return nullptr;
    if (status.size64 > k_max_bv_file_bytes) return nullptr;
    if (after_status_hook()) after_status_hook()();
    const BK_FD file(::open(FIO_PATH(file_name).fullpath().c_str(), O_RDONLY | O_CLOEXEC));
    std::unique_ptr<PGMIO_BIT_VECTOR> vector(create_bv_from_fd(file.get()));
    // The file read must still be the size its status gave: one that
    // shrank or grew meanwhile is not the file looked at.
    if (vector == nullptr || vector->get_bit_size() != 8 * status.size64) return nullptr;
    return vector.release();
}

PGMIO_BIT_VECTOR* PGMIO_F2P::create_bv_from_fd(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const uint64_t n_bytes = static_cast<uint64_t>(status.st_size);
    if (n_bytes > k_max_bv_file_bytes) return nullptr;
    std::unique_ptr<PGMIO_BIT_VECTOR> vector(new PGMIO_BIT_VECTOR(8 * n_bytes, false, PGMIO_GENERAL_BV_FRAME));
    // Straight into the vector; a file that ends early is not read whole.
    if (!bk_read_exactly(fd, vector->get_base_address(), static_cast<size_t>(n_bytes))) return nullptr;
    return vector.release();
}
