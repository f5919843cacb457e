// The object model's file readers: metadata, data and mask records filled
// from SOF, MSF and PMSF files, the header and tag rules of each reader,
// refusals that leave the records safe to delete, and user codes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "pathkit/pathkit.h"
#include "objfile/pof2_packets.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof2_sys.h"
#include "support/test_support.h"

namespace pof2_readers_test {

using pof2_test::area_payload;
using pof2_test::BYTES;
using pof2_test::FILE_BUILDER;
using pof2_test::jtag_user_payload;
using pof2_test::mask_payload;
using pof2_test::options_payload;
using pof2_test::text_payload;
using pof2_test::value_payload;
using test_support::TempDir;

namespace {

class LEGACY : public PGMIO_IPOF2_LEGACY {
public:
    uint32_t get_jtag_user_code() override { return 0; }
    void set_jtag_user_code(uint32_t value) override {
        code = value;
        ++calls;
    }
    bool use_image_checksum() override { return false; }
    uint32_t code = 0;
    int calls = 0;
};

struct RECORDS {
    PGMIO_POF2_IO io;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta{io.create_metadata()};
    std::unique_ptr<PGMIO_IPOF2_DATA> data{io.create_data()};
    std::unique_ptr<PGMIO_IPOF2_MASK> mask{io.create_mask()};
    LEGACY legacy;
    TempDir dir;

    FIO_PATH put(const BYTES& file, const std::string& name = "f.sof") {
        test_support::write_bytes(dir / name, file);
        return FIO_PATH((dir / name).string());
    }
    // Runs a read and returns the refusal's text, "" when it was accepted.
    template <class F>
    std::string refusal(F&& f) {
        try {
            f();
        } catch (const PGMIO_POF2_ERROR& e) {
            return e.what();
        }
        return "";
    }
};

BYTES section_bytes(PGMIO_IPOF2_BITSREF* r) {
    return BYTES(r->get_data(), r->get_data() + r->get_n_bytes());
}

TEST(Pof2Readers, ReadFillsMetadataAndDataAndFinishesAtTheTerminator) {
    RECORDS r;
    const FIO_PATH path = r.put(FILE_BUILDER()
                                    .tag(1, text_payload("creator"))
                                    .tag(2, text_payload("DEV1"))
                                    .tag(47, {3, 0, 0x41, 0x42, 0, 2, 0, 0x31, 0})
                                    .tag(3, text_payload("(abc)"))
                                    .tag(23, value_payload(7))
                                    .tag(51, value_payload(9))
                                    .tag(63, {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})
                                    .tag(59, {0, 1, 0})
                                    .tag(22, text_payload("cores"))
                                    .tag(44, options_payload(0, BYTES(16, 0x11)))
                                    .tag(44, options_payload(1, BYTES(16, 0x22)))
                                    .tag(17, area_payload(32, 0x0201, {1, 2, 3, 4}))
                                    .tag(21, area_payload(12, 1, {5, 6}))
                                    .tag(41, area_payload(8, 1, {7}))
                                    .tag(42, area_payload(16, 1, {8, 9}))
                                    .tag(29, {'s', 0, 'l'})
                                    .tag(36, {'d'})
                                    .tag(19, jtag_user_payload(32, 0x1234))
                                    .tag(19, jtag_user_payload(8, 0x56))
                                    .bytes());
    r.io.read(path, r.meta.get(), r.data.get(), &r.legacy);

    EXPECT_EQ(r.meta->get_creator_id(), "creator");
    EXPECT_EQ(r.meta->get_device_name(), "DEV1");
    EXPECT_EQ(r.meta->get_icd_device_name(), "AB");
    EXPECT_EQ(r.meta->get_icd_version(), "1");
    EXPECT_EQ(r.meta->get_comment_text(), "(abc)");
    EXPECT_EQ(r.meta->get_pofid(), 7u);
    EXPECT_EQ(r.meta->get_prpof_id(), 9u);
    EXPECT_EQ(r.meta->get_prpof_ids(), std::vector<uint64_t>{(uint64_t{1} << 32) | 2});
    EXPECT_EQ(r.meta->get_project_hash(), std::string("\0\1\0", 3));
    EXPECT_EQ(r.meta->get_sof_strings().comment_info, "abc");
    EXPECT_EQ(r.meta->get_sof_strings().core_strings, "cores");
    ASSERT_NE(r.meta->get_sof_files().sld_data, nullptr);
    EXPECT_EQ(*r.meta->get_sof_files().sld_data, std::string("s\0l", 3));
    ASSERT_NE(r.meta->get_sof_files().debug_files, nullptr);
    EXPECT_EQ(*r.meta->get_sof_files().debug_files, "d");
    // Only the 32-bit JTAG_USER reaches the legacy object.
    EXPECT_EQ(r.legacy.calls, 1);
    EXPECT_EQ(r.legacy.code, 0x1234u);

    EXPECT_EQ(r.data->get_sections(), (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(r.data->get_bitsref(0)->get_n_bits(), 128u);
    EXPECT_EQ(r.data->get_bitsref(0)->get_flags(), 0u);
    EXPECT_EQ(section_bytes(r.data->get_bitsref(0)), BYTES(16, 0x11));
    EXPECT_EQ(r.data->get_bitsref(1)->get_n_bits(), 128u);
    EXPECT_EQ(section_bytes(r.data->get_bitsref(1)), BYTES(16, 0x22));
    EXPECT_EQ(r.data->get_bitsref(2)->get_flags(), 0x0201u);
    EXPECT_EQ(section_bytes(r.data->get_bitsref(2)), (BYTES{1, 2, 3, 4}));
    EXPECT_EQ(section_bytes(r.data->get_bitsref(3)), (BYTES{5, 6}));
    EXPECT_EQ(section_bytes(r.data->get_bitsref(4)), (BYTES{7}));
    EXPECT_EQ(section_bytes(r.data->get_bitsref(5)), (BYTES{8, 9}));
    // Sections 0 to 3 now live in the data's image.
    PGMIO_BITFIELD* image = pgmio_pof2_data_impl(r.data.get())->get_image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(r.data->get_bitsref(2)->get_data(), image->get_base_address());
}

TEST(Pof2Readers, CommentInformationAndTypesAccepted) {
    struct CASE {
        std::string comment;
        std::string info;
    };
    for (const CASE& c : std::vector<CASE>{{"(abc)", "abc"}, {"abc", ""}, {"()", ""}, {"(a)b", ""}, {"a(b)", ""}}) {
        RECORDS r;
        r.io.read(r.put(FILE_BUILDER("SOF_1").tag(3, text_payload(c.comment)).bytes()), r.meta.get(), r.data.get(),
                  nullptr);
        EXPECT_EQ(r.meta->get_sof_strings().comment_info, c.info) << c.comment;
    }
}

TEST(Pof2Readers, EachReaderRefusesWhatItDoesNotAccept) {
    const std::string meta_type =
        "extension == STL_STRING(\"SOF\") || extension == STL_STRING(\"SOF_1\") || "
        "extension == STL_STRING(\"MSF\") || extension == STL_STRING(\"PMSF\")";
    enum KIND { READ, MSF, PMSF, META };
    struct CASE {
        const char* what;
        KIND kind;
        BYTES file;
        std::string error;
    };
    const std::vector<CASE> cases = {
        {"MSF type to read", READ, FILE_BUILDER("MSF").bytes(), "MSF"},
        {"SOF type to read_msf", MSF, FILE_BUILDER("SOF").bytes(), "SOF"},
        {"SOF_1 type to read_pmsf", PMSF, FILE_BUILDER("SOF_1").bytes(), "SOF_1"},
        {"POF type to read_metadata", META, FILE_BUILDER("POF").tag(3, text_payload("c")).bytes(), meta_type},
        {"version 1", READ, FILE_BUILDER("SOF", 1).bytes(), "header_version == 0"},
        {"metadata past a missing comment", META, FILE_BUILDER().tag(44, options_payload(0, {1})).bytes(),
         "ERROR IN READING options"},
        {"SECURITY_BIT", READ, FILE_BUILDER().tag(5, {1, 0}).bytes(), "ERROR IN READING unknown_tag 5"},
        {"UNVM_DATA", PMSF, FILE_BUILDER("PMSF").tag(24, area_payload(8, 1, {1})).bytes(),
         "ERROR IN READING unknown_tag 24"},
        {"data tag in an MSF", MSF, FILE_BUILDER("MSF").tag(17, area_payload(8, 1, {1})).bytes(),
         "ERROR IN READING cram_data"},
        {"mask tag in a SOF", READ, FILE_BUILDER().tag(32, mask_payload("m", 8, 1, {1})).bytes(),
         "ERROR IN READING pr_cram_mask_data"},
        {"core strings in an MSF", MSF, FILE_BUILDER("MSF").tag(22, text_payload("c")).bytes(),
         "ERROR IN READING core_strings"},
        {"second CRAM", READ,
         FILE_BUILDER().tag(17, area_payload(8, 1, {1})).tag(17, area_payload(8, 1, {2})).bytes(),
         "bitsref.get_data() == NULL"},
        {"second ERAM", PMSF,
         FILE_BUILDER("PMSF").tag(41, area_payload(8, 1, {1})).tag(41, area_payload(8, 1, {2})).bytes(),
         "bitsref.get_data() == NULL"},
        {"second mask", MSF,
         FILE_BUILDER("MSF").tag(33, mask_payload("a", 8, 1, {1})).tag(33, mask_payload("b", 8, 1, {1})).bytes(),
         "bitsref.get_data() == NULL"},
        {"shadow without register", READ, FILE_BUILDER().tag(44, options_payload(1, {1, 2})).bytes(),
         "num_option_bytes == num_shadow_option_bytes"},
        {"shadow longer than register", READ,
         FILE_BUILDER().tag(44, options_payload(0, {1})).tag(44, options_payload(1, BYTES(64, 7))).bytes(),
         "num_option_bytes == num_shadow_option_bytes"},
        {"bad CRC after data", READ, FILE_BUILDER().tag(17, area_payload(16, 1, {1, 2})).bytes(true, false),
         "crc is incorrect"},
        {"no terminator", PMSF,
         FILE_BUILDER("PMSF").tag(17, area_payload(16, 1, {1, 2})).tag(32, mask_payload("m", 8, 1, {1})).bytes(false),
         "Missing TERMINATOR tag, got 32 instead"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal leaves records that delete cleanly (ASan/LSan check).
        RECORDS r;
        const FIO_PATH path = r.put(c.file);
        testing::internal::CaptureStderr();
        const std::string error = r.refusal([&] {
            switch (c.kind) {
                case READ: r.io.read(path, r.meta.get(), r.data.get(), &r.legacy); break;
                case MSF: r.io.read_msf(path, r.meta.get(), r.mask.get()); break;
                case PMSF: r.io.read_pmsf(path, r.meta.get(), r.data.get(), r.mask.get(), &r.legacy); break;
                case META: r.io.read_metadata(path, r.meta.get()); break;
            }
        });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error);
    }
}

TEST(Pof2Readers, ReadMetadataStopsAfterTheComment) {
    RECORDS r;
    // PMSF: the PR POF id stands before the comment and is read; the CRAM
    // after it is never reached.
    r.io.read_metadata(r.put(FILE_BUILDER("PMSF")
                                 .tag(1, text_payload("cr"))
                                 .tag(2, text_payload("DEV1"))
                                 .tag(43, text_payload("ICD"))
                                 .tag(47, {3, 0, 0x41, 0x42, 0, 2, 0, 0x31, 0})
                                 .tag(51, value_payload(5))
                                 .tag(3, text_payload("note"))
                                 .tag(17, area_payload(8, 1, {1}))
                                 .tag(22, text_payload("never"))
                                 .bytes()),
                       r.meta.get());
    EXPECT_EQ(r.meta->get_creator_id(), "cr");
    EXPECT_EQ(r.meta->get_device_name(), "DEV1");
    EXPECT_EQ(r.meta->get_icd_device_name(), "AB");
    EXPECT_EQ(r.meta->get_icd_version(), "1");
    EXPECT_EQ(r.meta->get_prpof_id(), 5u);
    EXPECT_EQ(r.meta->get_comment_text(), "note");
    EXPECT_EQ(r.meta->get_sof_strings().core_strings, "");

    // Null records are read into scratch ones.
    r.io.read_metadata(r.put(FILE_BUILDER().tag(3, text_payload("x")).bytes(), "g.sof"), nullptr);
    r.io.read(r.put(FILE_BUILDER().tag(17, area_payload(8, 1, {1})).bytes(), "h.sof"), nullptr, nullptr, nullptr);
}

TEST(Pof2Readers, MasksGoToTheirSectionsAndOnlyPrMaskNamesTheMask) {
    struct ROW {
        uint16_t tag;
        int section;
    };
    const std::vector<ROW> rows = {{32, 2}, {48, 4}, {38, 6}, {33, 7}, {34, 8}, {49, 9},
                                   {50, 10}, {37, 11}, {57, 12}, {64, 13}};
    FILE_BUILDER msf("MSF");
    FILE_BUILDER pmsf("PMSF");
    for (const ROW& row : rows) {
        const BYTES payload = mask_payload(row.tag == 32 ? "region" : "other", 16, 1,
                                           {static_cast<uint8_t>(row.section), 0xA5});
        msf.tag(row.tag, payload);
        pmsf.tag(row.tag, payload);
    }
    pmsf.tag(17, area_payload(8, 1, {0x3C}));
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "read_pmsf" : "read_msf");
        RECORDS r;
        if (partial)
            r.io.read_pmsf(r.put(pmsf.bytes(), "p.pmsf"), r.meta.get(), r.data.get(), r.mask.get(), nullptr);
        else
            r.io.read_msf(r.put(msf.bytes(), "m.msf"), r.meta.get(), r.mask.get());
        EXPECT_EQ(r.mask->get_mask_name(), "region");
        EXPECT_EQ(r.mask->get_sections(), (std::set<int>{2, 4, 6, 7, 8, 9, 10, 11, 12, 13}));
        for (const ROW& row : rows) {
            PGMIO_IPOF2_BITSREF* ref = r.mask->get_bitsref(row.section);
            EXPECT_EQ(ref->get_n_bits(), 16u);
            EXPECT_EQ(ref->get_flags(), 1u);
            EXPECT_EQ(section_bytes(ref), (BYTES{static_cast<uint8_t>(row.section), 0xA5}));
        }
        if (partial) {
            EXPECT_EQ(section_bytes(r.data->get_bitsref(2)), BYTES{0x3C});
        }
        // The caller may still take copies; the mask frees what it holds.
        r.mask->copy_section(2, true);
    }
}

TEST(Pof2Readers, ModelWrittenSofGivesItsMetadataBeforeTheComment) {
    RECORDS w;
    w.meta->set_creator_id("cr");
    w.meta->set_device_name("DEV1");
    w.meta->set_icd_device_name("ICD");
    w.meta->set_icd_version("2");
    w.meta->set_comment_text("note");
    w.meta->set_pofid(4);
    w.meta->set_prpof_id(6);
    w.meta->set_project_hash("h");
    for (int section = 0; section < 6; ++section) w.data->set_section(section, 8, 1, new uint8_t[1]{1});
    w.data->own_sections(true);
    const FIO_PATH path((w.dir / "w.sof").string());
    w.io.write_sof(path, w.meta.get(), w.data.get(), nullptr);

    RECORDS r;
    r.io.read_metadata(path, r.meta.get());
    EXPECT_EQ(r.meta->get_creator_id(), "cr");
    EXPECT_EQ(r.meta->get_device_name(), "DEV1");
    EXPECT_EQ(r.meta->get_icd_device_name(), "ICD");
    EXPECT_EQ(r.meta->get_icd_version(), "2");
    EXPECT_EQ(r.meta->get_pofid(), 4u);
    EXPECT_EQ(r.meta->get_comment_text(), "note");
    EXPECT_EQ(r.meta->get_prpof_id(), 0xFFFFFFFFu);
    EXPECT_EQ(r.meta->get_project_hash(), "");

    // The whole file reads back, and every flipped byte of it is refused
    // with records that still delete cleanly (LSan checks the arrays).
    r.io.read(path, r.meta.get(), r.data.get(), nullptr);
    EXPECT_EQ(r.meta->get_prpof_id(), 6u);
    EXPECT_EQ(r.meta->get_project_hash(), "h");
    const BYTES file = test_support::read_bytes(w.dir / "w.sof");
    for (size_t i = 0; i < file.size(); ++i) {
        BYTES bad = file;
        bad[i] ^= 0x41;
        RECORDS f;
        const FIO_PATH p = f.put(bad);
        testing::internal::CaptureStderr();
        EXPECT_NE(f.refusal([&] { f.io.read(p, f.meta.get(), f.data.get(), nullptr); }), "") << "byte " << i;
        testing::internal::GetCapturedStderr();
    }
}

TEST(Pof2Readers, UserCodeComesFromTheImageOfAKnownDevice) {
    device_fixture::ROOT root(device_fixture::parts_line(device_fixture::PARTS_ENTRY{}));
    RECORDS r;
    r.io.read(r.put(FILE_BUILDER().tag(2, text_payload("DEV1")).tag(17, area_payload(32, 1, {1, 2, 3, 4})).bytes()),
              r.meta.get(), r.data.get(), nullptr);
    EXPECT_EQ(r.io.compute_user_code(r.meta.get(), r.data.get()), 9u);

    r.meta->set_device_name("NO_SUCH_DEVICE");
    EXPECT_EQ(r.io.compute_user_code(r.meta.get(), r.data.get()), 0xFFFFFFFFu);

    // A known device with data that has no image yet.
    std::unique_ptr<PGMIO_IPOF2_DATA> bare(r.io.create_data());
    r.meta->set_device_name("DEV1");
    EXPECT_EQ(test_support::internal_error([&] { r.io.compute_user_code(r.meta.get(), bare.get()); }), "image != NULL");
}

}  // namespace

}  // namespace pof2_readers_test
