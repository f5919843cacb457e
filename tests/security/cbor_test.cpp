// The CBOR codec of beta device lists: head writing against hand-written
// byte tables, the encoder's exact bytes, python3-cbor2 as an independent
// reader of what we write, and the decoder over malformed and cut data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_cert_decl_export.h"
#include "support/test_support.h"

namespace cbor_test {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One line per list: "type; uid/identity/value; ..." or "null".
std::string describe(const PGMIO_BETA_CERT_CBOR_DATA* list) {
    if (!list) return "null";
    std::string out = std::to_string(list->type);
    for (const auto& d : list->devices)
        out += "; " + std::to_string(d->uid) + "/" + to_hex(d->device_identity) + "/" + std::to_string(d->value);
    return out;
}

// Decodes a copy of exactly `bytes`, so a read past the end is caught by
// the address sanitizer.
std::string decode(const Bytes& bytes) {
    const auto copy = std::make_unique<uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return describe(pgmio_cbor_decode(copy.get(), bytes.size()).get());
}

PGMIO_BETA_CERT_CBOR_DATA reference_list() {
    PGMIO_BETA_CERT_CBOR_DATA list;
    list.type = 0x4244434C;
    list.devices.push_back(std::make_unique<PGMIO_BETA_DEVICE_CBOR_DATA>(
        PGMIO_BETA_DEVICE_CBOR_DATA{1, {0xAA, 0xBB}, 5}));
    return list;
}

const std::string REFERENCE = "A2 00 1A 42 44 43 4C 01 81 A3 00 01 01 81 C2 42 AA BB 02 05 00 00 00 00";
const std::string REFERENCE_LIST = "1111769932; 1/AA BB/5";

Bytes head(std::string_view name, uint64_t argument) {
    Bytes out;
    pgmio_cbor_put_header(out, name, argument);
    return out;
}

}  // namespace

TEST(CborHead, PutHeaderWritesTheShortestForm) {
    struct Case {
        std::string_view name;
        uint64_t argument;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"UINT", 0, "00"},
        {"UINT", 23, "17"},
        {"UINT", 24, "18 18"},
        {"UINT", 255, "18 FF"},
        {"UINT", 256, "19 01 00"},
        {"UINT", 65535, "19 FF FF"},
        {"UINT", 65536, "1A 00 01 00 00"},
        {"UINT", 0xFFFFFFFFu, "1A FF FF FF FF"},
        {"UINT", 4294967296u, "1B 00 00 00 01 00 00 00 00"},
        {"UINT", 1000000, "1A 00 0F 42 40"},
        {"UINT", 1000000000000u, "1B 00 00 00 E8 D4 A5 10 00"},
        {"UINT", UINT64_MAX, "1B FF FF FF FF FF FF FF FF"},
        {"NINT", 0, "20"},
        {"BSTR", 4, "44"},
        {"USTR", 24, "78 18"},
        {"ARRAY", 0, "80"},
        {"MAP", 0, "A0"},
        {"TAG", 2, "C2"},
        {"FLOAT", 20, "F4"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_hex(head(c.name, c.argument)), c.bytes) << c.name << " " << c.argument;

    Bytes out = hex("AA");
    pgmio_cbor_put_header(out, "MAP", 2);
    EXPECT_EQ(to_hex(out), "AA A2") << "a head is appended";
}

TEST(CborHead, UnknownTypeNameIsInternalError) {
    Bytes out;
    EXPECT_EQ(test_support::internal_error([&] { pgmio_cbor_put_header(out, "uint", 1); }),
              "iter != PGMIO_CBOR_TYPES.end()");
    EXPECT_EQ(test_support::internal_error([&] { pgmio_cbor_put_header(out, "", 1); }),
              "iter != PGMIO_CBOR_TYPES.end()");
}

TEST(CborHead, GetHeaderReadsBackEveryFormAndRefusesWhatDoesNotFit) {
    for (std::string_view name : {"UINT", "NINT", "BSTR", "USTR", "ARRAY", "MAP", "TAG", "FLOAT"})
        for (uint64_t v : {uint64_t{0}, uint64_t{23}, uint64_t{24}, uint64_t{300}, uint64_t{70000},
                           uint64_t{1} << 40, UINT64_MAX}) {
            const Bytes bytes = head(name, v);
            size_t index = 0;
            const auto got = pgmio_cbor_get_header(bytes.data(), index, bytes.size());
            ASSERT_TRUE(got) << name << " " << v;
            EXPECT_EQ(got->name, name);
            EXPECT_EQ(got->argument, v);
            EXPECT_EQ(index, bytes.size());
            // Every cut inside the head is refused and leaves the index.
            for (size_t cut = 0; cut < bytes.size(); ++cut) {
                size_t at = 0;
                EXPECT_FALSE(pgmio_cbor_get_header(bytes.data(), at, cut)) << name << " " << v << " cut " << cut;
                EXPECT_EQ(at, 0u);
            }
        }
    // Additional information 28 to 31 (reserved, indefinite) in every major type.
    for (unsigned major = 0; major < 8; ++major)
        for (unsigned info = 28; info < 32; ++info) {
            const Bytes bytes = {static_cast<uint8_t>(major << 5 | info), 0, 0, 0, 0, 0, 0, 0, 0};
            size_t index = 0;
            EXPECT_FALSE(pgmio_cbor_get_header(bytes.data(), index, bytes.size())) << major << " " << info;
        }
}

TEST(CborList, EncodesTheReferenceListPadded) {
    EXPECT_EQ(to_hex(pgmio_cbor_encode(reference_list())), REFERENCE);

    PGMIO_BETA_CERT_CBOR_DATA no_type = reference_list();
    no_type.type = 0;
    EXPECT_TRUE(pgmio_cbor_encode(no_type).empty());
    PGMIO_BETA_CERT_CBOR_DATA no_device = reference_list();
    no_device.clear_devices();
    EXPECT_TRUE(no_device.devices.empty());
    EXPECT_TRUE(pgmio_cbor_encode(no_device).empty());

    // Two devices, 9-byte heads and an empty identity: 45 bytes, padded to 48.
    PGMIO_BETA_CERT_CBOR_DATA wide = reference_list();
    wide.devices.push_back(std::make_unique<PGMIO_BETA_DEVICE_CBOR_DATA>(
        PGMIO_BETA_DEVICE_CBOR_DATA{UINT64_MAX, {}, 0x123456789}));
    EXPECT_EQ(to_hex(pgmio_cbor_encode(wide)),
              "A2 00 1A 42 44 43 4C 01 82 A3 00 01 01 81 C2 42 AA BB 02 05 "
              "A3 00 1B FF FF FF FF FF FF FF FF 01 81 C2 40 02 1B 00 00 00 01 23 45 67 89 "
              "00 00 00");
}

TEST(CborList, Cbor2ReadsTheReferenceList) {
    test_support::TempDir dir;
    test_support::write_bytes(dir.path() / "list.cbor", pgmio_cbor_encode(reference_list()));
    int status = 0;
    const std::string output = test_support::command_output(
        "/usr/bin/python3 -c 'import sys, cbor2; print(cbor2.loads(open(sys.argv[1], \"rb\").read()))' " +
            (dir.path() / "list.cbor").string(),
        status);
    ASSERT_EQ(status, 0) << "python3-cbor2 must be installed for /usr/bin/python3";
    EXPECT_EQ(output, "{0: 1111769932, 1: [{0: 1, 1: [43707], 2: 5}]}\n");
}

// Random lists with arguments of every head size round-trip through our
// decoder, and cbor2 reads the same numbers. cbor2 turns the tagged byte
// string into an unsigned big number, so identities compare as that number.
TEST(CborList, RandomListsRoundTripThroughOurDecoderAndCbor2) {
    test_support::TempDir dir;
    std::string expected;
    std::vector<std::string> files;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937_64 rng(seed);
        auto number = [&] {
            static const uint64_t limits[] = {23, 0xFF, 0xFFFF, 0xFFFFFFFFu, UINT64_MAX};
            return rng() & limits[rng() % 5];
        };
        PGMIO_BETA_CERT_CBOR_DATA list;
        list.type = number() | 1;
        const size_t count = 1 + rng() % 16;
        for (size_t i = 0; i < count; ++i) {
            auto d = std::make_unique<PGMIO_BETA_DEVICE_CBOR_DATA>();
            d->uid = number();
            d->device_identity.resize(rng() % 301);
            for (auto& b : d->device_identity) b = static_cast<uint8_t>(rng());
            d->value = number();
            list.devices.push_back(std::move(d));
        }
        const Bytes bytes = pgmio_cbor_encode(list);
        ASSERT_EQ(bytes.size() % 8, 0u);
        EXPECT_EQ(decode(bytes), describe(&list)) << "seed " << seed;

        const std::string file = (dir.path() / ("list" + std::to_string(seed) + ".cbor")).string();
        test_support::write_bytes(file, bytes);
        files.push_back(file);
        expected += std::to_string(list.type);
        for (const auto& d : list.devices) {
            std::string number_hex;
            for (uint8_t b : d->device_identity) {
                static const char* digits = "0123456789abcdef";
                number_hex += digits[b >> 4];
                number_hex += digits[b & 15];
            }
            number_hex.erase(0, std::min(number_hex.find_first_not_of('0'), number_hex.size()));
            if (number_hex.empty()) number_hex = "0";
            expected += " " + std::to_string(d->uid) + "/" + number_hex + "/" + std::to_string(d->value);
        }
        expected += "\n";
    }
    std::string command =
        "/usr/bin/python3 -c 'import sys, cbor2\n"
        "for f in sys.argv[1:]:\n"
        "    m = cbor2.loads(open(f, \"rb\").read())\n"
        "    print(\" \".join([str(m[0])] + [\"%d/%x/%d\" % (d[0], d[1][0], d[2]) for d in m[1]]))\n'";
    for (const std::string& f : files) command += " " + f;
    int status = 0;
    const std::string output = test_support::command_output(command, status);
    ASSERT_EQ(status, 0) << "python3-cbor2 must be installed for /usr/bin/python3";
    EXPECT_EQ(output, expected);
}

TEST(CborDecode, ShapesAndMalformedData) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string list;
    };
    const std::string head = "A2 00 1A 42 44 43 4C 01 ";
    std::vector<Case> cases = {
        {"reference", REFERENCE, REFERENCE_LIST},
        {"without padding", REFERENCE.substr(0, 20 * 3 - 1), REFERENCE_LIST},
        {"outer map of three pairs", "A3" + REFERENCE.substr(2), "null"},
        {"outer array", "82" + REFERENCE.substr(2), "null"},
        {"type 0", "A2 00 00 01 81 A3 00 01 01 81 C2 42 AA BB 02 05", "null"},
        {"type not unsigned", "A2 00 20 01 81 A3 00 01 01 81 C2 42 AA BB 02 05", "null"},
        {"first key other than 0 passed over", "A2 05 01 81 A3 00 01 01 81 C2 42 AA BB 02 05", "null"},
        {"key 1 missing", "A2 00 1A 42 44 43 4C 02 81 A3 00 01 01 81 C2 42 AA BB 02 05", "null"},
        {"empty device array", head + "80 00 00", "null"},
        {"device array is a map", head + "A1 A3 00 01 01 81 C2 42 AA BB 02 05", "null"},
        {"map-2 device skipped", head + "82 A2 A3 00 01 01 81 C2 42 AA BB 02 05", REFERENCE_LIST},
        {"only a map-2 device", head + "81 A2 00 00", "null"},
        {"empty identity keeps uid and value", head + "81 A3 00 07 01 81 C2 40 02 09", "1111769932; 7//9"},
        {"identity not an array of one", head + "81 A3 00 07 01 80 02 09", "1111769932; 7//9"},
        {"identity untagged", head + "81 A3 00 07 01 81 42 02 09", "1111769932; 7//9"},
        {"identity a text string", head + "81 A3 00 07 01 81 C2 61 02 09", "1111769932; 7//9"},
        {"uid under key 3", head + "81 A3 03 07 01 81 C2 41 AA 02 09", "1111769932; 0//0"},
        {"value not unsigned", head + "81 A3 00 07 01 81 C2 41 AA 02 29", "1111769932; 7/AA/0"},
        {"identity of 2^63 bytes", head + "81 A3 00 07 01 81 C2 5B 80 00 00 00 00 00 00 00 02 09", "null"},
        {"identity of 2^64-1 bytes", head + "81 A3 00 07 01 81 C2 5B FF FF FF FF FF FF FF FF 02 09", "null"},
        {"identity longer than the data", head + "81 A3 00 07 01 81 C2 46 AA BB 02 09", "null"},
        {"2^63 devices", head + "9B 80 00 00 00 00 00 00 00 A3 00 01 01 81 C2 42 AA BB 02 05", "null"},
        {"more devices than bytes", head + "83 A3 00 01 01 81 C2 42 AA BB 02 05", "null"},
    };
    for (unsigned info = 28; info < 32; ++info) {
        static const char* digits = "0123456789ABCDEF";
        const std::string tail = std::string(1, digits[info >> 4]) + digits[info & 15];
        cases.push_back({"type with additional information 28-31", "A2 00 " + tail + " 00 00 00 00 00 00 00 00 01 81 A3",
                         "null"});
        cases.push_back({"uid with additional information 28-31", head + "81 A3 00 " + tail + " 01 81 C2 42 AA BB 02 05",
                         "null"});
        cases.push_back({"value with additional information 28-31", head + "81 A3 00 01 01 81 C2 42 AA BB 02 " + tail,
                         "null"});
    }
    for (const Case& c : cases) EXPECT_EQ(decode(hex(c.bytes)), c.list) << c.what << ": " << c.bytes;

    // Every cut of the reference encoding: inside the list gives nothing,
    // inside the padding the whole list.
    const Bytes reference = hex(REFERENCE);
    for (size_t cut = 0; cut < reference.size(); ++cut)
        EXPECT_EQ(decode(Bytes(reference.begin(), reference.begin() + static_cast<long>(cut))),
                  cut < 20 ? "null" : REFERENCE_LIST)
            << "cut " << cut;
}

}  // namespace cbor_test
