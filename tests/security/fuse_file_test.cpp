// Fuse files: what a read takes into the bank buffers and masks, the
// messages of a rejected file (which leaves the model as it was), the
// switches, and writing the banks back so that a read gives the same
// buffers.
#include <gtest/gtest.h>

#include "fuse_test_support.h"

namespace fuse_file_test {

using fuse_test::bank;
using fuse_test::database;
using fuse_test::fuse;
using Bytes = std::vector<unsigned char>;

namespace {

class FuseFile : public fuse_test::FuseFixture {
protected:
    // One bank of two rows: a quad bool with the hex override, a plain quad
    // bool, a read-only 8-bit hex with the write-control flag, a hidden
    // bool, an 8-bit decimal, a 4-bit pubkey and an 8-bit hex; then a 64-bit
    // user-fuse field in a second bank, and a 96-bit hex, a read-only
    // 128-bit cancellation field and a beta counter in a third.
    void write_standard(const std::string& pcf) {
        write_database(
            pcf, database({bank(0, 0, 2,
                                {fuse(0, 0, 4, 345, "A1", "\"hex_allowed\": true"), fuse(0, 4, 4, 345, "quad"),
                                 fuse(0, 8, 8, 340, "ro_hex", "\"read_only\": true, \"write_ini_ctrl\": true"),
                                 fuse(0, 16, 1, 339, "secret", "\"hidden\": true"), fuse(0, 17, 7, 341, "rev"),
                                 fuse(0, 24, 8, 340, "narrow"), fuse(1, 0, 4, 352, "dis_jtag"),
                                 fuse(1, 4, 4, 351, "user_crc"), fuse(1, 8, 24, 341, "serial")}),
                           bank(1, 8, 2, {fuse(8, 0, 64, 364, "user_fuses")}),
                           bank(2, 16, 12,
                                {fuse(16, 0, 96, 340, "wide"),
                                 fuse(19, 0, 128, 342, "cancel", "\"read_only\": true"),
                                 fuse(23, 0, 64, 366, "beta", "\"read_only\": true")})}));
    }

    // Reads `text` as a fuse file; the messages posted go to `lines`.
    bool read(PGMIO_FUSE& model, const std::string& text, bool allow_read_only, std::vector<std::string>& lines) {
        const std::string path = write_file("in.fuse", text).string();
        MSG_RECORDER recorder;
        const bool ok = model.read_fuse_file(path, allow_read_only);
        lines = test_support::message_lines(recorder);
        return ok;
    }
    std::string invalid(const std::string& reason) const {
        return "E 22100 Invalid FUSE input file '" + file("in.fuse").string() + "'. " + reason;
    }
};

}  // namespace

TEST_F(FuseFile, ValuesAndMasksFollowTheKindAndTheFlags) {
    write_standard("fuse28");
    auto model = this->model("FUSE28");
    std::vector<std::string> lines;
    ASSERT_TRUE(read(*model,
                     "quad = Blown\nA1 = 0x5\nro_hex = 0xA5\nrev = 100\nnarrow = 7f\ndis_jtag = blown\n"
                     "user_crc = Blown\nuser_fuses = 0x123\nwide = 0xABC\ncancel = 3\n",
                     true, lines));
    EXPECT_TRUE(lines.empty());
    const auto b0 = bank_bytes(*model, 0);
    // A1 = 5 by the hex override, quad = F; ro_hex = A5; rev 100 at bit 17; narrow 0x7F.
    EXPECT_EQ(b0.bv, (Bytes{0xF5, 0xA5, 100 << 1, 0x7F, 0xFF, 0, 0, 0}));
    // Read-only ro_hex and the security options are not written (switches
    // off); the rest are; everything given is read back.
    EXPECT_EQ(b0.write_mask, (Bytes{0xFF, 0x00, 0xFE, 0xFF, 0x00, 0, 0, 0}));
    EXPECT_EQ(b0.read_mask, (Bytes{0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0, 0, 0}));
    const auto b1 = bank_bytes(*model, 1);
    EXPECT_EQ(b1.bv, (Bytes{0x23, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b1.write_mask, Bytes(8, 0));
    EXPECT_EQ(b1.read_mask, Bytes(8, 0xFF));
    const auto b2 = bank_bytes(*model, 2);
    // A short wide value fills the field's high bits with zeros.
    EXPECT_EQ(Bytes(b2.bv.begin(), b2.bv.begin() + 12), (Bytes{0xBC, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b2.bv[12], 0x08);  // id 3, row 0
    EXPECT_EQ(Bytes(b2.write_mask.begin() + 12, b2.write_mask.begin() + 28), Bytes(16, 0));

    // The switches make the read-only fuse with the write-control flag, the
    // security options and the user fuses writable (USER_CRC never is).
    cfg_test_set_value("pgmio_fuse_write_control", "1");
    cfg_test_set_value("pgmio_fuse_security_options_write", "1");
    cfg_test_set_value("pgmio_fuse_user_fuses_write", "1");
    ASSERT_TRUE(read(*model, "ro_hex = 0xA5\ndis_jtag = Blown\nuser_crc = Blown\nuser_fuses = 0x1\n", true, lines));
    EXPECT_EQ(bank_bytes(*model, 0).write_mask, (Bytes{0, 0xFF, 0, 0, 0x0F, 0, 0, 0}));
    EXPECT_EQ(bank_bytes(*model, 1).write_mask, Bytes(8, 0xFF));
    // Each switch says so, naming the file, every time a file is taken
    // under it.
    const std::string said = "W 290003 The tessaly.ini file specifies ";
    const std::string in = file("in.fuse").string();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         said + "pgmio_fuse_write_control = on: the read-only fuses of fuse file " + in +
                             " that carry the write-control flag are written from the file",
                         said + "pgmio_fuse_security_options_write = on: the security-option fuses of fuse file " +
                             in + " are written bit for bit from the file, in place of the security-options word",
                         said + "pgmio_fuse_user_fuses_write = on: the USER_FUSES fuse of fuse file " + in +
                             " is written bit for bit from the file, in place of the user-fuse rows"}));
}

TEST_F(FuseFile, ReadOnlyFusesNeedThePermissionOrTheirSwitch) {
    write_standard("fuse28");
    write_standard("fuse49");
    const std::string ro_hex = "Fuse parameter 'ro_hex' is read-only and does not support in FUSE file programming.";
    const std::string cancel = "Fuse parameter 'cancel' is read-only and does not support in FUSE file programming.";
    // A switch that made a read-only fuse of the file writable says so.
    const std::string said = "W 290003 The tessaly.ini file specifies ";
    const std::string in = file("in.fuse").string();
    const struct {
        const char* device;
        const char* text;
        const char* setting;  // switched on, or null
        std::string reason;   // empty: accepted
        std::string notice;   // the switch said, or empty
    } cases[] = {
        {"FUSE28", "ro_hex = 0x1\n", nullptr, ro_hex, ""},
        {"FUSE28", "ro_hex = 0x1\n", "pgmio_fuse_write_control", "",
         said + "pgmio_fuse_write_control = on: the read-only fuses of fuse file " + in +
             " that carry the write-control flag are written from the file"},
        {"FUSE28", "cancel = 1\n", "pgmio_fuse_cancel_id_write", cancel, ""},  // only family 49
        {"FUSE49", "cancel = 1\n", nullptr, cancel, ""},
        {"FUSE49", "cancel = 1\n", "pgmio_fuse_cancel_id_write", "",
         said + "pgmio_fuse_cancel_id_write = on: the read-only CANCEL_ID fuse of fuse file " + in +
             " is accepted and written from the file"},
        {"FUSE49", "beta = 0\n", nullptr, "Fuse parameter 'beta' is read-only and does not support in FUSE file programming.", ""},
    };
    for (const auto& c : cases) {
        cfg_test_clear();
        if (c.setting) cfg_test_set_value(c.setting, "1");
        auto model = this->model(c.device);
        std::vector<std::string> lines;
        const bool ok = read(*model, c.text, false, lines);
        EXPECT_EQ(ok, c.reason.empty()) << c.device << " " << c.text;
        std::vector<std::string> expected;
        if (!c.reason.empty()) expected.push_back(invalid(c.reason));
        if (!c.notice.empty()) expected.push_back(c.notice);
        EXPECT_EQ(lines, expected) << c.device << " " << c.text;
    }
    // A permitted read-only cancellation field of family 49 is written.
    cfg_test_clear();
    cfg_test_set_value("pgmio_fuse_cancel_id_write", "1");
    auto model = this->model("FUSE49");
    std::vector<std::string> lines;
    ASSERT_TRUE(read(*model, "cancel = 0\n", false, lines));
    EXPECT_EQ(bank_bytes(*model, 2).write_mask[12], 0xFF);
}

TEST_F(FuseFile, ARejectedFileIsReportedOnceAndChangesNothing) {
    write_standard("fuse28");
    auto model = this->model("FUSE28");
    std::vector<std::string> lines;
    ASSERT_TRUE(read(*model, "quad = Blown\nnarrow = 0x11\n", true, lines));
    const auto before = bank_bytes(*model, 0);
    uint32_t v[6];

    const std::string two_blanks = "Invalid quad value \"Not  blown\". The value must be either \"Blown\" or \"Not blown\".";
    const struct {
        const char* text;
        std::string line;
    } cases[] = {
        {"", invalid("Unable to find valid fuse parameter.")},
        {"# only a comment\n", invalid("Unable to find valid fuse parameter.")},
        // Names are taken in byte order: A1 is set before Z9 is refused.
        {"Z9 = 1\nA1 = Blown\n", invalid("Unrecognized fuse parameter 'Z9'.")},
        {"A1 = Blown\nquad = Not  blown\n", invalid(two_blanks)},
        {"beta = 2\n", invalid("Beta counter fuse values is read only.")},
        {"A1 = 0x1F\n", invalid("Invalid A1 value \"0x1F\". The value does not fit the 4-bit field.")},
        {"rev = 128\n", invalid("Invalid rev value \"128\". The value does not fit the 7-bit field.")},
        {"narrow = 100\n", invalid("Invalid narrow value \"100\". The value does not fit the 8-bit field.")},
        {"wide = 0x1000000000000000000000000\n",
         invalid("Invalid wide value \"0x1000000000000000000000000\". The value does not fit the 96-bit field.")},
        {"quad = 0x5\n", invalid("Invalid quad value \"0x5\". The value must be either \"Blown\" or \"Not blown\".")},
        {"A1 = 1\nA1 = 2\n", "E 20399 Failed to parse FUSE file " + file("in.fuse").string() + ". "},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(read(*model, c.text, true, lines)) << c.text;
        ASSERT_EQ(lines.size(), 1u) << c.text;
        if (c.line.rfind("E 20399", 0) == 0)
            EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line) << c.text;
        else
            EXPECT_EQ(lines[0], c.line) << c.text;
        const auto after = bank_bytes(*model, 0);
        EXPECT_EQ(after.bv, before.bv) << c.text;
        EXPECT_EQ(after.write_mask, before.write_mask) << c.text;
        EXPECT_EQ(after.read_mask, before.read_mask) << c.text;
        EXPECT_FALSE(model->get_fuse_vab_counters(v[0], v[1], v[2], v[3], v[4], v[5])) << c.text;
    }
    // Leading zeros of a wide value are no excess.
    EXPECT_TRUE(read(*model, "wide = 0x00000000FFFFFFFFFFFFFFFFFFFFFFFF\n", true, lines));
}

TEST_F(FuseFile, WritingThenReadingGivesTheSameBuffers) {
    write_standard("fuse28");
    auto model = this->model("FUSE28");
    std::vector<std::string> lines;
    ASSERT_TRUE(read(*model,
                     "A1 = 0x5\nquad = Blown\nro_hex = 0xA5\nsecret = Blown\nrev = 100\nnarrow = 0x7F\n"
                     "dis_jtag = Blown\nuser_crc = Not blown\nserial = 123456\nuser_fuses = 0x8000000000000001\n"
                     "wide = 0x123456789ABCDEF012345678\ncancel = 0,7,31\n",
                     true, lines));
    const std::string out = file("out.fuse").string();
    MSG_RECORDER recorder;
    ASSERT_TRUE(model->write_fuse_file(out));
    EXPECT_EQ(test_support::message_lines(recorder), std::vector<std::string>{"I 20397 Created FUSE file " + out});
    const std::string text = test_support::read_text(out);
    // A hidden fuse stays out; a field without words is written as hex.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("A1 = 0x5\n"), std::string::npos);
    EXPECT_NE(text.find("cancel = 0,7,31\n"), std::string::npos);
    EXPECT_NE(text.find("beta = 0\n"), std::string::npos);

    // Read back, without the hidden fuse and the beta counter (read-only).
    std::string again;
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl - pos + 1);
        if (line.rfind("beta", 0) != 0) again += line;
        pos = nl + 1;
    }
    auto copy = this->model("FUSE28");
    ASSERT_TRUE(read(*copy, again, true, lines)) << (lines.empty() ? again : lines[0]);
    for (uint32_t i = 0; i < 3; ++i) {
        Bytes expected = bank_bytes(*model, i).bv;
        if (i == 0) expected[2] &= 0xFE;  // the hidden bit
        EXPECT_EQ(bank_bytes(*copy, i).bv, expected) << i;
        EXPECT_EQ(bank_bytes(*copy, i).read_mask.size(), expected.size()) << i;
    }
}

TEST_F(FuseFile, WritingNoVisibleFuseWritesNoFile) {
    write_database("fuse28", database({bank(0, 0, 1, {fuse(0, 0, 32, 340, "h", "\"hidden\": true")}), bank(1, 4, 1, {})}));
    auto model = this->model("FUSE28");
    model->set_fuse_bank_info(0, 0, 1, new unsigned char[4]());
    MSG_RECORDER recorder;
    EXPECT_FALSE(model->write_fuse_file(file("none.fuse").string()));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_FALSE(std::filesystem::exists(file("none.fuse")));

    // A file that cannot be written: 20398, nothing left behind.
    write_database("fuse49", database({bank(0, 0, 1, {fuse(0, 0, 32, 340, "v")})}));
    auto other = this->model("FUSE49");
    other->set_fuse_bank_info(0, 0, 1, new unsigned char[4]());
    const std::string bad = (file("no_folder") / "x.fuse").string();
    EXPECT_FALSE(other->write_fuse_file(bad));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 20398u);
}

TEST_F(FuseFile, EntriesOutsideTheirBankAreInternalErrors) {
    write_database("fuse28", database({bank(0, 4, 1, {fuse(3, 0, 8, 340, "below"), fuse(4, 28, 8, 340, "across")})}));
    auto model = this->model("FUSE28");
    std::vector<std::string> lines;
    EXPECT_EQ(test_support::internal_error([&] { read(*model, "below = 1\n", true, lines); }),
              "fuse_db_info.row >= start_row && fuse_db_info.bit < 32");
    EXPECT_EQ(test_support::internal_error([&] { read(*model, "across = 1\n", true, lines); }),
              "fuse_db_info inside its bank");
    model->set_fuse_bank_info(0, 4, 1, new unsigned char[4]());
    EXPECT_EQ(test_support::internal_error([&] { model->write_fuse_file(file("o.fuse").string()); }),
              "fuse_db_info.row >= start_row && fuse_db_info.bit < 32");
    EXPECT_EQ(bank_bytes(*model, 0).bv, Bytes(4, 0));
}

}  // namespace fuse_file_test
