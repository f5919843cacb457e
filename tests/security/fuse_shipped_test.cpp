// The fuse databases the build ships: which devices have banks, that every
// fuse kind appears, and that a fuse file setting every writable fuse of a
// device reads, writes and reads back to the same buffers.
#include <gtest/gtest.h>

#include <set>

#include "fuse_test_support.h"

namespace fuse_shipped_test {

namespace {

const ZOD_AVOICE* device(const char* name) { return ZOD_AVOICE_INDEX::lookup_device(std::string(name)); }

std::vector<unsigned char> bank_values(const PGMIO_FUSE& fuse, uint32_t index) {
    uint32_t id = 0, start = 0, rows = 0;
    unsigned char *bv = nullptr, *wm = nullptr, *rm = nullptr;
    if (!fuse.get_fuse_bank_info(index, id, start, rows, &bv, &wm, &rm) || bv == nullptr) return {};
    return std::vector<unsigned char>(bv, bv + rows * 4u);
}

class FuseShipped : public test_support::SettingsFixture {
protected:
    test_support::TempDir m_dir;
};

}  // namespace

TEST_F(FuseShipped, DevicesOfOneFamilyNameShareTheirBanksAndEveryKindAppears) {
    const struct {
        const char* name;
        uint32_t banks;
    } devices[] = {{"ORVELTARND1", 3}, {"ORVELTARND2", 3}, {"TESKARD1", 2}, {"TESKARD2", 2}, {"YSSELTARND1", 0}};
    std::set<uint32_t> kinds;
    for (const auto& d : devices) {
        ASSERT_NE(device(d.name), nullptr) << d.name;
        PGMIO_FUSE fuse;
        fuse.init(device(d.name));
        EXPECT_EQ(fuse.get_fuse_bank_count(), d.banks) << d.name;
        FUSE_DB_ASSISTANT db(device(d.name)->get_family_pcf(), device(d.name)->get_pcf(), "");
        if (const auto* banks = db.get_fuse_bank_info_vec())
            for (const FUSE_BANK_INFO& bank : *banks)
                for (const FUSE_INFO& f : bank.fuses) kinds.insert(f.kind);
    }
    for (uint32_t kind = 339; kind <= 366; ++kind) EXPECT_TRUE(kinds.count(kind)) << kind;
}

TEST_F(FuseShipped, EveryWritableFuseRoundTrips) {
    cfg_test_set_value("pgmio_fuse_write_control", "1");
    const struct {
        const char* device;
        const char* text;
        std::vector<uint32_t> counters;  // PTS, base, SVN 0 to 3
    } files[] = {
        {"ORVELTARND1",
         "dis_jtag = Blown\nsecure_clock = Not blown\naes_update = Blown\nfpga_zeroize = Blown\n"
         "hps_zeroize = Not blown\ndis_vir_efuse = Blown\ndis_hps_debug = Blown\ndis_efuse_aes = Blown\n"
         "dis_bbram_aes = Blown\ndis_puf_aes = Not blown\ndis_puf_enroll = Blown\nfw_cosign = Blown\n"
         "dis_aliasl1 = Blown\nuser_crc = Blown\nlock_config = 0x5\nstartup_delay = 100ms\nfast_boot = Blown\n"
         "rma_counter = 4\nboard_id = 0xA5\npubkey_size = 384\nflex_lock = Blown\nboard_rev = 99\n"
         "pubkey_size_owner = 256\ncancel_id = 1,30\nkey_hash = 0xFEDCBA9876543210FFEEDDCC\n"
         "user_fuses = 0x0123456789ABCDEF0011223344556677\npts_counter = 300\npts_counter_base = 44\n"
         "pts_tag = 0x3C\nsvn_counter_0 = 1\nsvn_counter_1 = 64\nsvn_counter_2 = 0\nsvn_counter_3 = 0x10\n",
         {300, 44, 1, 64, 0, 0xFFFFFFFF}},
        {"TESKARD1",
         "dis_jtag = Blown\nfw_cosign = Not blown\ndis_aliasl1 = Blown\nuser_crc = Blown\njtag_lock = Blown\n"
         "startup_delay = 4ms\nfast_boot = Not blown\nflex_lock = Blown\nboard_rev = 5\npubkey_size = None\n"
         "pubkey_size_owner = 384\nboard_id = 0x7E\nboard_serial = 4095\ncancel_id = 0,31\n"
         "svn_counter_A = 3\nsvn_counter_B = 4\nsvn_counter_C = 5\nsvn_counter_D = 6\nrma_counter = 6\n"
         "owner_word = 0xDEADBEEF\nuser_fuses = 0xFFFFFFFF00000001\n",
         {0xFFFFFFFF, 0xFFFFFFFF, 3, 4, 5, 6}},
    };
    for (const auto& f : files) {
        const std::string in = (m_dir / "in.fuse").string();
        const std::string out = (m_dir / "out.fuse").string();
        test_support::write_text(in, f.text);
        PGMIO_FUSE first;
        first.init(device(f.device));
        MSG_RECORDER recorder;
        ASSERT_TRUE(first.read_fuse_file(in, true)) << f.device << ": " << test_support::message_lines(recorder)[0];
        uint32_t v[6];
        ASSERT_TRUE(first.get_fuse_vab_counters(v[0], v[1], v[2], v[3], v[4], v[5])) << f.device;
        EXPECT_EQ(std::vector<uint32_t>(v, v + 6), f.counters) << f.device;
        ASSERT_TRUE(first.write_fuse_file(out)) << f.device;

        // The written file holds read-only counters (beta) that a read
        // refuses; every other line reads back.
        std::string text = test_support::read_text(out);
        const size_t beta = text.find("beta_counter = ");
        if (beta != std::string::npos) text.erase(beta, text.find('\n', beta) - beta + 1);
        test_support::write_text(in, text);
        PGMIO_FUSE second;
        second.init(device(f.device));
        ASSERT_TRUE(second.read_fuse_file(in, true)) << f.device << ": " << test_support::message_lines(recorder).back();
        ASSERT_EQ(second.get_fuse_bank_count(), first.get_fuse_bank_count());
        for (uint32_t i = 0; i < first.get_fuse_bank_count(); ++i)
            EXPECT_EQ(bank_values(second, i), bank_values(first, i)) << f.device << " bank " << i;
    }
}

}  // namespace fuse_shipped_test
