// The device-programming description: reading JSON documents into bit-section
// definitions, the refusals with their exception types, texts and positions,
// and the printed form.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pgmio_devprog_export.h"
#include "pgmio_json.h"
#include "pgmio_pof2_sys.h"

namespace devprog_test {

namespace {

using Description = std::unique_ptr<PGMIO_IPOF2_DEVPROG>;

Description parse(const std::string& text) {
    std::istringstream in(text);
    return Description(pgmio_devprog_parse(in));
}

std::string print(const PGMIO_IPOF2_DEVPROG& d) {
    std::ostringstream out;
    out << d;
    return out.str();
}

// Which exception a refusal is, exactly.
enum class Thrown { none, base, scan, parse, out_of_range, other };

struct Outcome {
    Thrown type = Thrown::none;
    std::string what;
    PGMIO_JSON_LOCATION begin;
    PGMIO_JSON_LOCATION end;
};

Outcome outcome_of(const std::string& text) {
    Outcome o;
    try {
        parse(text);
    } catch (const PGMIO_JSON_SCAN_EXCEPTION& e) {
        o = {Thrown::scan, e.what(), e.begin(), e.end()};
    } catch (const PGMIO_JSON_PARSE_EXCEPTION& e) {
        o = {Thrown::parse, e.what(), e.begin(), e.end()};
    } catch (const PGMIO_JSON_EXCEPTION& e) {
        o = {Thrown::base, e.what(), {}, {}};
    } catch (const std::out_of_range& e) {
        o = {Thrown::out_of_range, e.what(), {}, {}};
    } catch (const std::exception& e) {
        o = {Thrown::other, e.what(), {}, {}};
    }
    return o;
}

std::string sections(const std::string& body) { return R"({"icd_device":"D","sections":{)" + body + "}}"; }

}  // namespace

TEST(DevprogParse, DocumentsWithoutUsableSectionsGiveAnEmptyDescription) {
    const char* const cases[] = {
        "{}",
        "[]",
        "[1, {\"sections\": {\"OPTION\": {\"dimension\": 8}}}]",
        "42",
        "\"text\"",
        "null",
        R"({"icd_device": 7, "icd_version": ["2"], "sections": [1, 2]})",
        R"({"sections": "CRAM"})",
        R"({"sections": {"CFF": {"dimension": 8}, "cram": {"dimension": 8}, "OPTIONS": {}}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Description d = parse(text);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->get_icd_device(), "");
        EXPECT_EQ(d->get_icd_version(), "");
        EXPECT_EQ(d->get_bitsdef_count(), 0);
    }
}

TEST(DevprogParse, SectionsComeInFixedOrderWithTheirKinds) {
    Description d = parse(R"({
        "icd_device": "D1", "icd_version": "2.1", "unknown": {"x": 1},
        "sections": {
            "AUX_CSR": {"type": "offset", "dimension": [4, 5], "order": [9, 8, 7]},
            "IO_CSR": {"dimension": [10, "x", 20, null, 2.75], "order": [1, {}, 0]},
            "OPTION": {"dimension": 96.9},
            "ERAM": {"dimension": {"data": 0, "add": 0}},
            "CRAM": {"dimension": {"data": 3, "add": 5},
                     "spare": [{"start": 4, "rows": 1}, {"start": 2, "rows": 3}, {"start": 4, "rows": 9}]}
        }})");
    EXPECT_EQ(d->get_icd_device(), "D1");
    EXPECT_EQ(d->get_icd_version(), "2.1");
    ASSERT_EQ(d->get_bitsdef_count(), 5);

    const PGMIO_IPOF2_BITSDEF* cram = d->get_bitsdef(0);
    EXPECT_EQ(cram->get_section(), 2);
    EXPECT_TRUE(cram->has_2D());
    EXPECT_EQ(cram->get_num_data_bits(), 3u);
    EXPECT_EQ(cram->get_num_add_bits(), 5u);
    EXPECT_EQ(cram->get_n_bits(), 15u);
    EXPECT_EQ(cram->get_spare_rows(), (std::map<uint32_t, uint32_t>{{2, 3}, {4, 1}}));  // first start 4 wins

    const PGMIO_IPOF2_BITSDEF* eram = d->get_bitsdef(1);
    EXPECT_EQ(eram->get_section(), 4);
    EXPECT_TRUE(eram->has_2D());
    EXPECT_EQ(eram->get_n_bits(), 0u);
    EXPECT_TRUE(eram->get_spare_rows().empty());

    const PGMIO_IPOF2_BITSDEF* option = d->get_bitsdef(2);
    EXPECT_EQ(option->get_section(), 0);
    EXPECT_FALSE(option->has_2D());
    EXPECT_EQ(option->get_n_bits(), 96u);
    EXPECT_TRUE(option->get_segment_sizes().empty());

    const PGMIO_IPOF2_BITSDEF* io = d->get_bitsdef(3);
    EXPECT_EQ(io->get_section(), 3);
    EXPECT_FALSE(io->has_2D());
    EXPECT_EQ(io->get_segment_sizes(), (std::vector<uint32_t>{10, 0, 20, 0, 2}));
    EXPECT_EQ(io->get_n_bits(), 32u);
    EXPECT_EQ(io->get_segment_order(), (std::vector<uint32_t>{1, 0, 0}));

    const PGMIO_IPOF2_BITSDEF* aux = d->get_bitsdef(4);
    EXPECT_EQ(aux->get_section(), 5);
    EXPECT_EQ(aux->get_n_bits(), 9u);
    EXPECT_EQ(aux->get_segment_order(), (std::vector<uint32_t>{9, 8, 7}));
}

TEST(DevprogParse, LargestCountsThatFitAreTaken) {
    Description d = parse(sections(R"("CRAM": {"dimension": {"data": 65535, "add": 65537},
                                               "spare": [{"start": 4294967295.9, "rows": -0.5}]},
                                      "OPTION": {"dimension": 4294967295},
                                      "IO_CSR": {"dimension": [4294967294, 1], "order": [4294967295]})"));
    ASSERT_EQ(d->get_bitsdef_count(), 3);
    EXPECT_EQ(d->get_bitsdef(0)->get_n_bits(), 4294967295u);
    EXPECT_EQ(d->get_bitsdef(0)->get_spare_rows(), (std::map<uint32_t, uint32_t>{{4294967295u, 0u}}));
    EXPECT_EQ(d->get_bitsdef(1)->get_n_bits(), 4294967295u);
    EXPECT_EQ(d->get_bitsdef(2)->get_n_bits(), 4294967295u);
}

TEST(DevprogParse, BitsdefIndexOutsideTheListThrowsOutOfRange) {
    Description d = parse(sections(R"("OPTION": {"dimension": 8})"));
    ASSERT_EQ(d->get_bitsdef_count(), 1);
    for (int index : {-1, 1, 1000}) {
        try {
            d->get_bitsdef(index);
            ADD_FAILURE() << index;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector subscript");
        }
    }
}

// Content refusals of well-formed documents: the reader's base exception.
TEST(DevprogParse, RefusedContentThrowsTheBaseExceptionWithItsText) {
    struct Case {
        std::string text;
        std::string what;
    };
    const std::vector<Case> cases = {
        {sections(R"("CRAM": {"spare": []})"), "Object member not found: dimension"},
        {sections(R"("CRAM": {"dimension": {}})"), "Object member not found: data"},
        {sections(R"("CRAM": {"dimension": {"add": 4}})"), "Object member not found: data"},
        {sections(R"("CRAM": {"dimension": {"data": 4}})"), "Object member not found: add"},
        {sections(R"("ERAM": {"dimension": {"data": 1, "add": 1}, "spare": [{"rows": 1}]})"),
         "Object member not found: start"},
        {sections(R"("ERAM": {"dimension": {"data": 1, "add": 1}, "spare": [{"start": 1}]})"),
         "Object member not found: rows"},
        {sections(R"("CRAM": {"dimension": {"data": 1, "add": 1}, "spare": [{"start": 1, "rows": 1}, 5]})"),
         "Object member not found: start"},
        {sections(R"("OPTION": {})"), "Object member not found: dimension"},
        {sections(R"("IO_CSR": {"order": [1]})"), "Object member not found: dimension"},
        {sections(R"("AUX_CSR": {"dimension": [1]})"), "Object member not found: order"},
        {sections(R"("CRAM": 5)"), "Bad cast"},
        {sections(R"("CRAM": {"dimension": [3, 5]})"), "Bad cast"},
        {sections(R"("CRAM": {"dimension": {"data": "3", "add": 5}})"), "Bad cast"},
        {sections(R"("CRAM": {"dimension": {"data": 3, "add": null}})"), "Bad cast"},
        {sections(R"("CRAM": {"dimension": {"data": 3, "add": 5}, "spare": {"start": 1, "rows": 1}})"), "Bad cast"},
        {sections(R"("CRAM": {"dimension": {"data": 3, "add": 5}, "spare": [{"start": true, "rows": 1}]})"),
         "Bad cast"},
        {sections(R"("OPTION": [])"), "Bad cast"},
        {sections(R"("OPTION": {"dimension": "8"})"), "Bad cast"},
        {sections(R"("IO_CSR": {"dimension": {"a": 1}, "order": [1]})"), "Bad cast"},
        {sections(R"("AUX_CSR": {"dimension": [1], "order": 1})"), "Bad cast"},
        {sections(R"("IO_CSR": {"dimension": [], "order": [1]})"), "Empty array: dimension"},
        {sections(R"("AUX_CSR": {"dimension": [1], "order": []})"), "Empty array: order"},
        // Numbers whose truncation does not fit a 32-bit count.
        {sections(R"("OPTION": {"dimension": -1})"), "Number out of range: dimension"},
        {sections(R"("OPTION": {"dimension": 4294967296})"), "Number out of range: dimension"},
        {sections(R"("OPTION": {"dimension": 1e300})"), "Number out of range: dimension"},
        {sections(R"("CRAM": {"dimension": {"data": -3, "add": 5}})"), "Number out of range: data"},
        {sections(R"("CRAM": {"dimension": {"data": 3, "add": 1e10}})"), "Number out of range: add"},
        {sections(R"("CRAM": {"dimension": {"data": 65536, "add": 65536}})"), "Number out of range: dimension"},
        {sections(R"("CRAM": {"dimension": {"data": 1, "add": 1}, "spare": [{"start": -2, "rows": 1}]})"),
         "Number out of range: start"},
        {sections(R"("CRAM": {"dimension": {"data": 1, "add": 1}, "spare": [{"start": 2, "rows": 5e9}]})"),
         "Number out of range: rows"},
        {sections(R"("IO_CSR": {"dimension": [4294967295, 1], "order": [1]})"), "Number out of range: dimension"},
        {sections(R"("IO_CSR": {"dimension": [-1], "order": [1]})"), "Number out of range: dimension"},
        {sections(R"("AUX_CSR": {"dimension": [1], "order": [0, 4294967296]})"), "Number out of range: order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = outcome_of(c.text);
        EXPECT_EQ(o.type, Thrown::base);
        EXPECT_EQ(o.what, c.what);
    }
}

// Text the reader cannot take: scan and parse exceptions, with positions.
TEST(DevprogParse, MalformedTextThrowsScanOrParseExceptionsAtTheirPosition) {
    struct Case {
        std::string text;
        Thrown type;
        std::string what;
        uint32_t line, column;
        uint64_t begin, end;
    };
    const std::string deep_ok = std::string(512, '[') + std::string(512, ']');
    const std::string too_deep = std::string(513, '[') + std::string(513, ']');
    const std::vector<Case> cases = {
        {"{\"a\":1} x", Thrown::scan, "Unexpected character in stream: x", 1, 9, 8, 9},
        {"{\n  \"a\": tru }", Thrown::scan, "Unexpected character in stream:  ", 2, 11, 12, 13},
        {"{\"a\":1}\n5", Thrown::parse, "Expected End of token stream; found 5", 2, 1, 8, 9},
        {"{}  \"s\"", Thrown::parse, "Expected End of token stream; found \"s\"", 1, 5, 4, 7},
        {"[1] [", Thrown::parse, "Expected End of token stream; found [", 1, 5, 4, 5},
        {"{\"a\" 12}", Thrown::parse, "Unexpected token: 12", 1, 6, 5, 7},
        {"[1, true false]", Thrown::parse, "Unexpected token: false", 1, 10, 9, 14},
        {"[1, }", Thrown::parse, "Unexpected token: }", 1, 5, 4, 5},
        {"{1:2}", Thrown::parse, "Expected string: 1", 1, 2, 1, 2},
        {"{\"a\":1,}", Thrown::parse, "Expected string: }", 1, 8, 7, 8},
        {"", Thrown::parse, "Unexpected end of token stream", 1, 1, 0, 0},
        {"{\"a\":", Thrown::parse, "Unexpected end of token stream", 1, 6, 5, 5},
        {"[1,\n 2", Thrown::parse, "Unexpected end of token stream", 2, 3, 6, 6},
        {"\"ab\\qc\"", Thrown::scan, "Unrecognized escape sequence found in string: q", 1, 5, 4, 5},
        {"\"\\u12G4\"", Thrown::scan, "Unrecognized escape sequence found in string: G", 1, 6, 5, 6},
        {"-x", Thrown::scan, "Unexpected character in NUMBER token: x", 1, 2, 1, 2},
        {"[1.e5]", Thrown::scan, "Unexpected character in NUMBER token: e", 1, 4, 3, 4},
        {"[\"a\nb\"]", Thrown::scan, "Unexpected character in stream: \\x0A", 1, 4, 3, 4},
        {"[\"\xFF\"]", Thrown::scan, "Unexpected character in stream: \\xFF", 1, 3, 2, 3},
        {"{\"a\": 1e400}", Thrown::parse, "Number out of range: 1e400", 1, 7, 6, 11},
        {"[-1e400]", Thrown::parse, "Number out of range: -1e400", 1, 2, 1, 7},
        {"\"abc", Thrown::scan, "Unexpected character in stream: ", 1, 5, 4, 4},
        // A NUL byte is no end of the text.
        {std::string("{}\0{}", 5), Thrown::scan, "Unexpected character in stream: \\x00", 1, 3, 2, 3},
        {std::string("\0", 1), Thrown::scan, "Unexpected character in stream: \\x00", 1, 1, 0, 1},
        // Repeated member names, at any depth; the position is the second name.
        {"{\"a\":1,\"a\":2}", Thrown::parse, "Duplicate object member token: a", 1, 8, 7, 10},
        {"{\"s\":[{\"x\":{}},\n{\"x\\\"\":1, \"x\\\"\":2}]}", Thrown::parse, "Duplicate object member token: x\"",
         2, 11, 26, 31},
        {too_deep, Thrown::parse, "Nesting deeper than 512 levels", 1, 513, 512, 513},
        {deep_ok, Thrown::none, "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) : c.text);
        const Outcome o = outcome_of(c.text);
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.what, c.what);
        if (c.type != Thrown::scan && c.type != Thrown::parse) continue;
        EXPECT_EQ(o.begin.line, c.line);
        EXPECT_EQ(o.begin.column, c.column);
        EXPECT_EQ(o.begin.offset, c.begin);
        EXPECT_EQ(o.end.offset, c.end);
    }
}

TEST(DevprogParse, SyntaxIsCheckedBeforeContentAndContentInSectionOrder) {
    // A syntax error after refused content: no content is read before the
    // whole text has parsed, so the syntax error is what the caller sees.
    const Outcome late_syntax = outcome_of(sections(R"("CRAM": 5)") + " ,");
    EXPECT_EQ(late_syntax.type, Thrown::parse);
    EXPECT_EQ(late_syntax.what, "Expected End of token stream; found ,");
    // Content is checked in the fixed section order, not document order.
    const Outcome order = outcome_of(sections(R"("OPTION": {}, "CRAM": 5)"));
    EXPECT_EQ(order.what, "Bad cast");
}

TEST(DevprogParse, DocumentsLargerThanTheLimitAreRefusedBeforeParsing) {
    std::string big = "[" + std::string(PGMIO_JSON_MAX_DOCUMENT_BYTES, ' ') + "]";
    const Outcome o = outcome_of(big);
    EXPECT_EQ(o.type, Thrown::base);
    EXPECT_EQ(o.what, "Document larger than 1048576 bytes");

    // At the limit it is read.
    big.resize(PGMIO_JSON_MAX_DOCUMENT_BYTES);
    big.back() = ']';
    EXPECT_EQ(outcome_of(big).type, Thrown::none);
}

TEST(DevprogParse, WholeStreamIsReadFromItsCurrentPosition) {
    std::istringstream in("xx{\"icd_device\": \"D2\"}\n\n");
    in.seekg(2);
    Description d(pgmio_devprog_parse(in));
    EXPECT_EQ(d->get_icd_device(), "D2");
}

TEST(DevprogPrint, PrintsTheIndentedTextForm) {
    Description d = parse(
        R"({"icd_device":"D1","icd_version":"2","sections":{"AUX_CSR":{"dimension":[10,"x",20],"order":[1,0]},)"
        R"("OPTION":{"dimension":96.9},"CRAM":{"dimension":{"data":3,"add":5},)"
        R"("spare":[{"start":4,"rows":1},{"start":2,"rows":3},{"start":4,"rows":9}]}}})");
    const std::string expected =
        "{\n   icd_device : D1,\n   icd_version : 2,\n   sections : {\n"
        "       CRAM :  { type : data_add, dimension : { data : 3, add : 5}, spare : [{ start : 2, rows : 3 },"
        "{ start : 4, rows : 1 }] },\n"
        "       OPTION :  { type : offset, dimension : 96 },\n"
        "       AUX_CSR :  { type : segment_offset, dimension : [10,0,20], \norder : [1,0] }\n"
        "      }\n}\n";
    EXPECT_EQ(print(*d), expected);

    // Decimal whatever the stream's flags, and the flags are left alone.
    std::ostringstream hex;
    hex << std::hex << std::showbase;
    hex << *d;
    EXPECT_EQ(hex.str(), expected);
    EXPECT_TRUE(hex.flags() & std::ios::hex);
}

TEST(DevprogPrint, PrintsEveryKindAndTheEmptyDescription) {
    EXPECT_EQ(print(*parse("{}")), "{\n   icd_device : ,\n   icd_version : ,\n   sections : {\n      }\n}\n");

    Description d = parse(sections(R"("ERAM": {"dimension": {"data": 4294967295, "add": 1}},
                                      "IO_CSR": {"dimension": [7], "order": [2, 1, 0]})"));
    EXPECT_EQ(print(*d),
              "{\n   icd_device : D,\n   icd_version : ,\n   sections : {\n"
              "       ERAM :  { type : data_add, dimension : { data : 4294967295, add : 1}, spare : [] },\n"
              "       IO_CSR :  { type : segment_offset, dimension : [7], \norder : [2,1,0] }\n"
              "      }\n}\n");
}

}  // namespace devprog_test
