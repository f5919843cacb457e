// A stream buffer for benchmarks of text writers: it counts the characters
// it is given and keeps none, so a benchmark measures the writer, not the
// storage of its output.
#pragma once

#include <cstdint>
#include <streambuf>

class COUNTING_BUF : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char_type*, std::streamsize n) override {
        count += static_cast<uint64_t>(n);
        return n;
    }
};
