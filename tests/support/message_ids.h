// The catalog ids of the messages a recorder holds, in posting order: the
// short form tests compare when the texts are asserted elsewhere.
#pragma once

#include <vector>

#include "noticer/noticer.h"

namespace test_support {

inline std::vector<unsigned> message_ids(const MSG_RECORDER& recorder) {
    std::vector<unsigned> out;
    for (const MSG_RECORD& m : recorder.records()) out.push_back(m.id);
    return out;
}

}  // namespace test_support
