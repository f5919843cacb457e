// Fuzz target of the in-memory container saver with a buffer length: every
// header read and packet step must stay inside the given bytes. Whatever is
// accepted is saved to a temporary file, which must hold exactly a prefix of
// the input (up to and including the TERMINATOR) and is removed again.
//
// Seeds: small hand-laid files and, named written_<sample>, files the
// container writer made (the build's samples of SYNIMG16, SYNIMG32 and
// SYNIMG64 in four kinds); `./dev fuzz pof_image_writer` adds the build's
// current samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "basekit/side_folder.h"
#include "pgmio_pofio_export.h"

namespace pof_image_writer_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy of exactly `size` bytes, so any read past it is caught.
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(copy.get(), data, size);
    const char* image = copy.get();
    // The file is a side file of the run's request folder.
    GEN_SIDE_FOLDER side;
    if (!PGMIO_POF_IMAGE_WRITER::write_pof_image(&image, size)) {
        if (image != copy.get()) std::abort();  // a refusal leaves the pointer alone
        return 0;
    }
    std::unique_ptr<const char[]> name(image);
    std::ifstream in(name.get(), std::ios::binary);
    const std::vector<char> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(name.get());
    if (saved.size() < 20 || saved.size() > size || std::memcmp(saved.data(), data, saved.size()) != 0) std::abort();
    return 0;
}

}  // namespace pof_image_writer_fuzz
