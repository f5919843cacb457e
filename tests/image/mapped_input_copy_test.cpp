// A copy of an image whose bytes were read from a mapped input carries that
// input's verdict (pgmio_mapped_inputs.h): the image's copy constructor, a
// shortened copy, a copy of a copy, a copy that outlives the image read, and
// secondary images copied with their image or assigned. A file built from
// the copy is refused when the input changed and passes when it did not; a
// copy of an image read from another input takes no verdict of this one;
// a released copy leaves nothing behind under its area.
//
// The image's area is entered as a mapped packet of a small file of the
// test's own, as the container reader enters a mapped one: the check reads
// the file, not the area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_mapped_inputs.h"
#include "support/test_support.h"

namespace mapped_input_copy_test {

namespace fs = std::filesystem;

constexpr size_t k_page = 4096;
constexpr uint64_t k_bits = 64 * 8 * 1024;  // a 64 KiB image

// A file of three pages whose last two are entered as the packet of `area`,
// as the container reader enters a mapped one read outside any request.
void enter_as_read(const void* area, const fs::path& file) {
    std::vector<char> bytes(3 * k_page);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 29 + file.string().size());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PGMIO_FILE_IDENTITY opened;
    ASSERT_TRUE(pgmio_file_identity(fd, opened));
    PGMIO_INPUT_HASHER hash;
    hash.update(bytes.data() + k_page, 2 * k_page);
    pgmio_mapped_input_add(area, file.string(), fd, opened, k_page, 2 * k_page, hash.digest());
}

// Another program writes one byte of the packet.
void change(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const unsigned char other = 0x5A;
    ASSERT_EQ(::pwrite(fd, &other, 1, static_cast<off_t>(2 * k_page + 3)), 1);
    ::close(fd);
}

std::string changed_message(const fs::path& file) {
    return "19192 File " + file.string() + " is changed - it changed while it was read; run again once nothing "
           "changes it";
}

struct VERDICT {
    size_t n_sources = 0;
    bool passes = false;
    std::vector<std::string> errors;
};

// What a step that builds a file from `image` is told at the file's commit.
VERDICT verdict_of(const PGMIO_BITFIELD& image) {
    FIO_TEMP_SOURCES sources;
    pgmio_image_sources(&image, sources);
    VERDICT v;
    v.n_sources = sources.size();
    MSG_RECORDER recorder;
    {
        const FIO_TEMP_BUILT_FROM built_from(std::move(sources));
        v.passes = FIO_TEMP_OUTPUT::run_commit_check();
    }
    for (const MSG_RECORD& m : recorder.records())
        if (m.severity == MSG_SEVERITY::ERROR) v.errors.push_back(std::to_string(m.id) + " " + m.text);
    return v;
}

std::unique_ptr<PGMIO_BITFIELD> new_image() {
    return std::make_unique<PGMIO_BITFIELD>("Programmer", k_bits, false, 0, false, 0, false, 0, false);
}

enum class COPY {
    CONSTRUCTED,         // PGMIO_BITFIELD's copy constructor
    SHORTENED,           // the copy constructor with a smaller bit count
    COPY_OF_A_COPY,      // a copy of the copy, the first copy released
    IMAGE_RELEASED,      // the image read released before the check
    SECONDARY,           // the input read into a secondary image, its image copied
    SECONDARY_ASSIGNED,  // the input read into a secondary image, assigned to another's
};

// The copy of `read` the case makes; `read` may be released or changed.
std::unique_ptr<PGMIO_BITFIELD> copy_of(COPY how, std::unique_ptr<PGMIO_BITFIELD>& read) {
    switch (how) {
        case COPY::CONSTRUCTED:
        case COPY::IMAGE_RELEASED:
        case COPY::SECONDARY: return std::make_unique<PGMIO_BITFIELD>(*read);
        case COPY::SHORTENED: return std::make_unique<PGMIO_BITFIELD>(*read, k_bits / 2);
        case COPY::COPY_OF_A_COPY: {
            auto first = std::make_unique<PGMIO_BITFIELD>(*read);
            return std::make_unique<PGMIO_BITFIELD>(*first);
        }
        case COPY::SECONDARY_ASSIGNED: {
            auto other = new_image();
            other->set_sec_bitfield(new PGMIO_SEC_BITFIELD(8, false));
            *other->get_sec_bitfield() = *read->get_sec_bitfield();
            return other;
        }
    }
    return nullptr;
}

TEST(MappedInputCopy, ACopyCarriesTheVerdictOnTheInputItsBytesWereReadFrom) {
    struct CASE {
        const char* name;
        COPY how;
    };
    const CASE cases[] = {
        {"a copy", COPY::CONSTRUCTED},
        {"a shortened copy", COPY::SHORTENED},
        {"a copy of a copy", COPY::COPY_OF_A_COPY},
        {"a copy, the image read released before the check", COPY::IMAGE_RELEASED},
        {"a copy of an image whose secondary image was read", COPY::SECONDARY},
        {"a secondary image assigned from one read", COPY::SECONDARY_ASSIGNED},
    };
    for (const CASE& c : cases) {
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (changed ? ", the input changed" : ", the input as read"));
            test_support::TempDir dir;
            const fs::path input = dir / "in.bin";
            const fs::path other_input = dir / "other.bin";
            const bool secondary = c.how == COPY::SECONDARY || c.how == COPY::SECONDARY_ASSIGNED;
            auto read = new_image();
            if (secondary) read->set_sec_bitfield(new PGMIO_SEC_BITFIELD(k_bits, false));
            enter_as_read(secondary ? read->get_sec_bitfield()->get_base_address() : read->get_base_address(),
                          input);
            // An image read from another input, unchanged, copied the same way.
            auto other = new_image();
            enter_as_read(other->get_base_address(), other_input);
            auto other_copy = std::make_unique<PGMIO_BITFIELD>(*other);
            other.reset();

            std::unique_ptr<PGMIO_BITFIELD> copy = copy_of(c.how, read);
            ASSERT_NE(copy, nullptr);
            if (changed) change(input);
            if (c.how == COPY::IMAGE_RELEASED) read.reset();

            const VERDICT v = verdict_of(*copy);
            EXPECT_EQ(v.n_sources, 1u);
            EXPECT_EQ(v.passes, !changed);
            EXPECT_EQ(v.errors, changed ? std::vector<std::string>{changed_message(input)} : std::vector<std::string>{});
            const VERDICT o = verdict_of(*other_copy);
            EXPECT_EQ(o.n_sources, 1u);
            EXPECT_TRUE(o.passes);
            EXPECT_TRUE(o.errors.empty());

            // Released, the copies leave nothing under their areas.
            const void* area = secondary ? static_cast<const void*>(copy->get_sec_bitfield()->get_base_address())
                                         : static_cast<const void*>(copy->get_base_address());
            const void* other_area = other_copy->get_base_address();
            copy.reset();
            other_copy.reset();
            read.reset();
            FIO_TEMP_SOURCES left;
            pgmio_mapped_input_take(area, left);
            pgmio_mapped_input_take(other_area, left);
            EXPECT_TRUE(left.empty());
        }
    }
}

}  // namespace mapped_input_copy_test
