// vellum_sample_maker: writes the sample object files of the synthetic
// devices into the folder it is given (sample_maker.h). The build runs it
// with the build tree's device database.
//
//   vellum_sample_maker --out <folder>
//   vellum_sample_maker --full-size <file>
//   vellum_sample_maker --medium-size <file>
//
// The second form writes only the full-size sample (synroadxl.sof, about
// 256 MiB) of the generate-road benchmark to <file>; the build never asks
// for it. The third writes only SYNROADM's sample (2 MiB of image, mapped
// by the container reader), of which the build makes a fuzz seed.
//
// Exit code 0 on success, 1 when a sample cannot be written, 2 on wrong
// usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "sample_maker.h"

int main(int argc, char** argv) {
    const bool full = argc == 3 && std::strcmp(argv[1], "--full-size") == 0;
    const bool medium = argc == 3 && std::strcmp(argv[1], "--medium-size") == 0;
    if (argc != 3 || (std::strcmp(argv[1], "--out") != 0 && !full && !medium)) {
        std::fprintf(stderr, "usage: vellum_sample_maker --out <folder> | --full-size <file> | --medium-size <file>\n");
        return 2;
    }
    if (full || medium) {
        if (!(full ? write_full_size_sample(argv[2]) : write_medium_size_sample(argv[2]))) {
            std::fprintf(stderr, "vellum_sample_maker: error: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::string error;
    if (!write_samples(argv[2], &error)) {
        std::fprintf(stderr, "vellum_sample_maker: error: cannot write sample %s\n", error.c_str());
        return 1;
    }
    return 0;
}
