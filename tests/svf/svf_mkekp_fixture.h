// Shared by the tests of the SVF writer's internal-flash (Marrowick) and
// key-programming routines: elements with a key-programming file (key,
// fuse and Marrowick ICB data made here), an internal-flash block table of
// the test's own in place of a device's shipped one, a device's
// key-programming status length, and readers of the written text (the
// instruction codes of a one-device chain, the TDO and MASK values).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "svf_lcvsram_fixture.h"
#include "devinfo/devinfo.h"

namespace svf_test {

// The lines of `text` that start with `head`.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0) out.push_back(line);
    return out;
}

// The hex digits of field `name` ("TDI", "TDO", "MASK") of one scan line,
// upper case, without blanks; "" when the line has no such field.
inline std::string field_hex(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " (");
    if (at == std::string::npos) return "";
    const size_t open = at + name.size() + 3, close = line.find(')', open);
    std::string digits;
    for (size_t i = open; i < close; ++i)
        if (std::isxdigit(static_cast<unsigned char>(line[i]))) digits += static_cast<char>(std::toupper(line[i]));
    return digits;
}

// The instruction codes of the SIR lines of a one-device chain.
inline std::vector<unsigned> sir_codes(const std::string& text) {
    std::vector<unsigned> out;
    for (const std::string& line : lines_starting(text, "SIR ")) out.push_back(std::stoul(field_hex(line, "TDI"), nullptr, 16));
    return out;
}

class SvfMkEkpFixture : public SvfChainFixture {
protected:
    void TearDown() override {
        for (auto& restore : m_restores) restore();
        m_restores.clear();
        SvfChainFixture::TearDown();
    }

    // Starts the next case of a table: a new writer and chain, the
    // device records as they were.
    void next_case() {
        for (auto& restore : m_restores) restore();
        m_restores.clear();
        m_svf.reset();
        m_chain.clear();
        m_elements.clear();
        m_out.str("");
    }

    // A key-programming element: `key_bits` bits of `key` and `fuse_bits`
    // bits of `fuse` in its image, the key-programming file type `type`.
    PGM_CHAIN_ELEMENT* add_ekp(const std::string& name, const BYTES& key, uint32_t key_bits, const BYTES& fuse = {},
                               uint32_t fuse_bits = 0, uint32_t type = 0) {
        PGM_CHAIN_ELEMENT* e = add_device(name);
        auto* image = new PGMIO_BITFIELD("test", 64, false, 0, false, 0, false, 0, false);
        if (!key.empty()) {
            unsigned char* data = pgmio_bitfield_alloc(key.size());
            std::copy(key.begin(), key.end(), data);
            image->set_key_data_base_address(data);
            image->set_n_key_bits(key_bits);
        }
        if (!fuse.empty()) {
            unsigned char* data = pgmio_bitfield_alloc(fuse.size());
            std::copy(fuse.begin(), fuse.end(), data);
            image->set_fuse_data_base_address(data);
            image->set_n_fuse_bits(fuse_bits);
        }
        image->set_jam_device_type(type);
        e->set_bitfield(image);
        e->set_path(FIO_PATH("/nonexistent/" + name + ".ekp"));
        return e;
    }

    // A Marrowick key-programming element: ICB data (128 bytes), backup
    // data (16 bytes) and backup address (4 bytes) of its image.
    PGM_CHAIN_ELEMENT* add_mk_ekp(const std::string& name, const BYTES& icb, const BYTES& backup, const BYTES& address) {
        PGM_CHAIN_ELEMENT* e = add_device(name);
        auto* image = new PGMIO_BITFIELD("test", 64, false, 0, false, 0, false, 0, false);
        auto owned = [](const BYTES& b) {
            unsigned char* data = pgmio_bitfield_alloc(b.size());
            std::copy(b.begin(), b.end(), data);
            return data;
        };
        image->set_mk_ekp_icb_data(owned(icb));
        image->set_mk_ekp_backup_data(owned(backup));
        image->set_mk_ekp_backup_address(owned(address));
        e->set_bitfield(image);
        e->set_path(FIO_PATH("/nonexistent/" + name + ".ekp"));
        return e;
    }

    // Sets the key-programming status length (and pre-configuration wait)
    // of a device's information record for this test.
    void set_status(const std::string& name, uint32_t length, bool pre_config_wait = false) {
        auto* info = const_cast<ZODAVO_DEVICE_INFO*>(device(name)->get_info());
        ASSERT_NE(info, nullptr) << name;
        const uint32_t old_length = info->ekp_status_reg_length;
        const bool old_wait = info->pre_config_wait;
        info->ekp_status_reg_length = length;
        info->pre_config_wait = pre_config_wait;
        m_restores.push_back([info, old_length, old_wait] {
            info->ekp_status_reg_length = old_length;
            info->pre_config_wait = old_wait;
        });
    }

    struct BLOCK {
        uint32_t sector, size_bits, address;
    };
    // Replaces a device's internal-flash block table for this test.
    void set_blocks(const std::string& name, const std::vector<BLOCK>& blocks) {
        const ZOD_AVOICE* d = device(name);
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            const_cast<ZOD_AVOICE*>(d)->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(d->get_pcf()));
        ASSERT_TRUE(records != nullptr && records->size() >= 2) << name;
        PGMIO_INTERNAL_FLASH_CONSTANTS* c = (*records)[1]->get_internal_flash_constants();
        ASSERT_NE(c, nullptr) << name;
        auto& table = m_tables.emplace_back();
        table.resize(3);
        for (const BLOCK& b : blocks) {
            table[0].push_back(b.sector);
            table[1].push_back(b.size_bits);
            table[2].push_back(b.address);
        }
        const uint32_t count = c->m_block_count;
        uint32_t *enums = c->m_block_enums, *sizes = c->m_block_sizes, *addresses = c->m_block_addresses;
        c->m_block_count = static_cast<uint32_t>(blocks.size());
        c->m_block_enums = table[0].data();
        c->m_block_sizes = table[1].data();
        c->m_block_addresses = table[2].data();
        m_restores.push_back([c, count, enums, sizes, addresses] {
            c->m_block_count = count;
            c->m_block_enums = enums;
            c->m_block_sizes = sizes;
            c->m_block_addresses = addresses;
        });
    }

    std::vector<std::function<void()>> m_restores;
    std::deque<std::vector<std::vector<uint32_t>>> m_tables;
};

}  // namespace svf_test
