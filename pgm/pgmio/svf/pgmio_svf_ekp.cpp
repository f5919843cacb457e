// The SVF writer's key-programming vectors: the key (and fuse) bits of the
// key-programming elements of the SRAM families, one device at a time, and
// of the Marrowick key-programming elements, all together. The key bits go
// into the data shifts as clear TDI (the format has no other way); every
// buffer that held them is overwritten before it is released.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_ekp_sequence.h"
#include "pgmio_enums.h"
#include "pgmio_marrowick_jtag.h"
#include "pgmio_svf_export.h"
#include "pgmio_msg.h"
#include "pgmio_svf_internal.h"
#include "devinfo/devinfo.h"

namespace {

using BYTES = std::vector<unsigned char>;

// Overwrites a buffer that may have held key bits; the writes through a
// volatile pointer are not dropped by the optimiser.
void wipe(BYTES& buffer) {
    volatile unsigned char* p = buffer.data();
    for (size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
}

// Holds a buffer for key bits and wipes it whatever way the scope ends.
struct KEY_BUFFER {
    BYTES bytes;
    explicit KEY_BUFFER(uint64_t n_bits) : bytes((n_bits + 7) / 8 + 1, 0) {}
    ~KEY_BUFFER() { wipe(bytes); }
    KEY_BUFFER(const KEY_BUFFER&) = delete;
    KEY_BUFFER& operator=(const KEY_BUFFER&) = delete;
    const char* text() const { return reinterpret_cast<const char*>(bytes.data()); }
};

// One device's key programming: instruction loads address position i alone,
// data shifts carry one BYPASS bit for every other device.
class EKP_DEVICE {
public:
    EKP_DEVICE(PGMIO_SVF& w, unsigned i, unsigned n, unsigned status_bits)
        : m_w(w), m_i(i), m_n(n), m_d(status_bits), m_zero((n + status_bits + 64) / 8 + 1, 0) {}

    void sir(unsigned instruction, unsigned settle_us, bool bypass_preload = true) {
        char comment[1] = {0};
        m_w.load_ir(instruction, settle_us, comment, m_i, bypass_preload);
    }
    void runtest(uint64_t n_tcks) { m_w.create_statement(SVFE_RUNTEST, "IDLE", n_tcks, "IDLE", nullptr); }
    void line(const char* kind, const char* state) {
        m_w.create_statement(kind[3] == 'D' ? SVFE_ENDDR : SVFE_ENDIR, state, nullptr);
    }
    void state_reset() {
        const char* states[] = {"RESET"};
        m_w.create_statement(SVFE_STATE, 1, states, nullptr);
    }
    void state_reset_idle() {
        const char* states[] = {"RESET", "IDLE"};
        m_w.create_statement(SVFE_STATE, 2, states, nullptr);
    }
    // N bits of TDI zeros.
    void sdr_zeros() { m_w.create_statement(SVFE_SDR, m_n, reinterpret_cast<const char*>(m_zero.data()), nullptr, nullptr, nullptr, nullptr); }
    // N - 1 + bits: this device's `bits` bits of `source`, one 0 bit per other device.
    void sdr_bits(const unsigned char* source, uint32_t bits) {
        const uint64_t total = uint64_t{m_n} - 1 + bits;
        KEY_BUFFER buffer(total);
        PGM_BIT_ARRAY::copy_bits(buffer.bytes.data(), m_i, source, 0, bits);
        m_w.create_statement(SVFE_SDR, total, buffer.text(), nullptr, nullptr, nullptr, nullptr);
    }
    // The status read: D + N - 1 bits, TDI zeros, T and M at bit i.
    void status() {
        const uint64_t total = uint64_t{m_d} + m_n - 1;
        BYTES tdo((total + 7) / 8 + 1, 0), mask((total + 7) / 8 + 1, 0);
        for (unsigned k = 0; k < m_d && k < 32; ++k) {
            const uint64_t at = uint64_t{m_i} + k;
            if ((expected >> k) & 1u) tdo[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
            if ((status_mask >> k) & 1u) mask[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
        }
        BYTES zeros(tdo.size(), 0);
        m_w.create_statement(SVFE_SDR, total, reinterpret_cast<const char*>(zeros.data()),
                             reinterpret_cast<const char*>(tdo.data()), reinterpret_cast<const char*>(mask.data()),
                             nullptr, nullptr);
    }

    uint32_t expected = 0;     // T
    uint32_t status_mask = 0;  // M

private:
    PGMIO_SVF& m_w;
    unsigned m_i;
    unsigned m_n;
    unsigned m_d;
    BYTES m_zero;
};

// Writes one step of a device's key-programming sequence.
void write_step(PGMIO_SVF& w, EKP_DEVICE& d, const PGMIO_EKP_STEP& step, const PGMIO_BITFIELD& image) {
    switch (step.kind) {
        case PGMIO_EKP_STEP::SIR: d.sir(step.value, step.wait_us); break;
        case PGMIO_EKP_STEP::SIR_DIRECT: d.sir(step.value, step.wait_us, false); break;
        case PGMIO_EKP_STEP::RUNTEST: d.runtest(step.value); break;
        case PGMIO_EKP_STEP::SETTLE: d.runtest(std::max<uint64_t>(w.compute_n_tcks(100), 200)); break;
        case PGMIO_EKP_STEP::FUSE: d.sdr_bits(image.get_fuse_data_base_address(), image.get_n_fuse_bits()); break;
        case PGMIO_EKP_STEP::KEY: d.sdr_bits(image.get_key_data_base_address(), image.get_n_key_bits()); break;
        case PGMIO_EKP_STEP::ZEROS: d.sdr_zeros(); break;
        case PGMIO_EKP_STEP::STATUS:
            d.expected = step.expected;
            d.status_mask = step.mask;
            d.status();
            break;
        case PGMIO_EKP_STEP::RESET: d.state_reset(); break;
        case PGMIO_EKP_STEP::RESET_IDLE: d.state_reset_idle(); break;
        case PGMIO_EKP_STEP::PAUSE_ENDS:
            d.line("ENDDR", "DRPAUSE");
            d.line("ENDIR", "IDLE");
            break;
        case PGMIO_EKP_STEP::IDLE_ENDS:
            d.line("ENDDR", "IDLE");
            d.line("ENDIR", "IRPAUSE");
            break;
    }
}

}  // namespace

bool PGMIO_SVF::check_ekp_element(PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element->get_device();
    const int group = device != nullptr ? pgmio_ekp_group(static_cast<int>(device->get_user_family_type())) : 0;
    if (group == 0) return true;
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const uint32_t key_bits = image != nullptr ? image->get_n_key_bits() : 0;
    const uint32_t fuse_bits = image != nullptr ? image->get_n_fuse_bits() : 0;
    if (key_bits < 2 || (group == 1 && fuse_bits < 2)) {
        pgmio_post(pgmio_msg_e_invalid_input_file("EKP", element->get_path().fullpath(),
                                                  "Missing Design Security key data."));
        return false;
    }
    // The status sequences know 32 status bits at most.
    if (pgmio_ekp_status_bits(device) == 0) {
        pgmio_post(pgmio_msg_e_svf_does_not_support(device->get_name()));
        return false;
    }
    return true;
}

void PGMIO_SVF::generate_ekp_data() {
    const unsigned n = n_files;
    if (n != 0 && (m_device_chain == nullptr || m_device_chain->size() < n)) SVF_INTERNAL_ERROR("device_chain");
    for (unsigned i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* element = (*m_device_chain)[n - 1 - i];
        const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
        if (device == nullptr) continue;
        const int family = static_cast<int>(device->get_user_family_type());
        const int group = pgmio_ekp_group(family);
        if (group == 0) continue;
        const bool is_ekp = element->is_ekp(false);
        const PGMIO_BITFIELD* image = is_ekp ? element->get_bitfield() : nullptr;
        const uint32_t fuse_bits = image != nullptr ? image->get_n_fuse_bits() : 0;
        const uint32_t key_bits = image != nullptr ? image->get_n_key_bits() : 0;
        const bool needs_met = key_bits >= 2 && (group != 1 || fuse_bits >= 2);
        if (!needs_met) {
            if (is_ekp) SVF_INTERNAL_ERROR("Missing Design Security key data");
            continue;
        }
        const ZODAVO_DEVICE_INFO* info = device->get_info();
        const unsigned status_bits = pgmio_ekp_status_bits(device);
        if (status_bits == 0) SVF_INTERNAL_ERROR("ekp_status_reg_length");
        const bool pre_config_wait = info != nullptr && info->pre_config_wait;
        const bool key_secure = (image->get_jam_device_type() & 0x80u) != 0;
        EKP_DEVICE d(*this, i, n, status_bits);
        for (const PGMIO_EKP_STEP& step : pgmio_ekp_steps(*element, family, status_bits, pre_config_wait, key_secure))
            write_step(*this, d, step, *image);
    }
}

void PGMIO_SVF::generate_ekp_marrowick_data() {
    namespace mj = pgmio_marrowick_jtag;
    const unsigned n = n_files;
    if (n != 0 && (m_device_chain == nullptr || m_device_chain->size() < n)) SVF_INTERNAL_ERROR("device_chain");
    std::vector<const PGMIO_BITFIELD*> images(n, nullptr);
    unsigned active = 0;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n - 1 - p];
        const bool mark = e != nullptr && e->is_ekp_marrowick(nullptr) && !e->get_path().empty();
        if (e != nullptr) e->set_operation_mask(mark ? 1 : 0);
        if (mark) {
            images[p] = e->get_bitfield();
            if (images[p] == nullptr || images[p]->get_mk_ekp_icb_data() == nullptr ||
                images[p]->get_mk_ekp_backup_data() == nullptr || images[p]->get_mk_ekp_backup_address() == nullptr)
                SVF_INTERNAL_ERROR("Missing Design Security key data");
            ++active;
        }
    }
    if (active == 0 || n == 0 || active > n)
        SVF_INTERNAL_ERROR("active_count > 0 && device_count > 0 && active_count <= device_count");

    const uint64_t l32 = n + 31 * uint64_t{active};
    const uint64_t l23 = n + 22 * uint64_t{active};
    // A scan of one field per taking-part device: `bits` bits of the area
    // area(p) from bit `from`; ones(): all ones instead.
    auto scan = [&](KEY_BUFFER& out, unsigned bits, uint64_t from, const unsigned char* (*area)(const PGMIO_BITFIELD*)) {
        std::fill(out.bytes.begin(), out.bytes.end(), 0);
        uint64_t at = 0;
        for (unsigned p = 0; p < n; ++p) {
            if (images[p] == nullptr) {
                ++at;
                continue;
            }
            if (area == nullptr)
                PGM_BIT_ARRAY::fill_bits(out.bytes.data(), at, bits, true);
            else
                PGM_BIT_ARRAY::copy_bits(out.bytes.data(), at, area(images[p]), from, bits);
            at += bits;
        }
    };
    auto icb = [](const PGMIO_BITFIELD* b) -> const unsigned char* { return b->get_mk_ekp_icb_data(); };
    auto backup = [](const PGMIO_BITFIELD* b) -> const unsigned char* { return b->get_mk_ekp_backup_data(); };
    auto backup_address = [](const PGMIO_BITFIELD* b) -> const unsigned char* { return b->get_mk_ekp_backup_address(); };
    auto title = [this](const char* text) { create_marrowick_title(text); };
    auto sdr = [this](uint64_t bits, const KEY_BUFFER& tdi, const KEY_BUFFER* tdo, const KEY_BUFFER* mask) {
        create_statement(SVFE_SDR, bits, tdi.text(), tdo != nullptr ? tdo->text() : nullptr,
                         mask != nullptr ? mask->text() : nullptr, nullptr, nullptr);
    };
    auto pulse = [this] { create_statement(SVFE_RUNTEST, "IDLE", compute_n_tcks(mj::k_program_pulse_us), "IDLE", nullptr); };

    KEY_BUFFER zeros(l32), field(l32), address(l23), verify_mask(l32), dsm(n);
    scan(address, 23, 0, backup_address);
    scan(verify_mask, 32, 0, nullptr);

    load_ir(mj::k_enable_isp, mj::k_key_isp_settle_us);
    title("Olvan 10 DSM Clear");
    load_ir(mj::k_address_shift, mj::k_settle_us);
    sdr(l23, zeros, nullptr, nullptr);
    load_ir(mj::k_dsm_clear, mj::k_long_settle_us);
    create_marrowick_dsm_verify_vector(reinterpret_cast<char*>(dsm.bytes.data()));

    title("Olvan 10 Program");
    load_ir(mj::k_address_shift, mj::k_settle_us);
    sdr(l23, address, nullptr, nullptr);
    load_ir(mj::k_program, mj::k_settle_us);
    for (unsigned j = 0; j < 4; ++j) {
        scan(field, 32, 32 * j, backup);
        sdr(l32, field, nullptr, nullptr);
        pulse();
    }
    title("Olvan 10 Verify");
    load_ir(mj::k_address_shift, mj::k_settle_us);
    sdr(l23, address, nullptr, nullptr);
    load_ir(mj::k_read, mj::k_settle_us);
    for (unsigned j = 0; j < 4; ++j) {
        scan(field, 32, 32 * j, backup);
        sdr(l32, zeros, &field, &verify_mask);
    }
    title("Olvan 10 DSM Program");
    load_ir(mj::k_address_shift, mj::k_settle_us);
    sdr(l23, zeros, nullptr, nullptr);
    load_ir(mj::k_program_dsm, mj::k_long_settle_us);
    for (unsigned j = 0; j < 32; ++j) {
        scan(field, 32, 32 * j, icb);
        sdr(l32, field, nullptr, nullptr);
        pulse();
    }
    create_marrowick_dsm_verify_vector(reinterpret_cast<char*>(dsm.bytes.data()));
    load_ir(mj::k_disable_isp, mj::k_key_isp_settle_us);
}
