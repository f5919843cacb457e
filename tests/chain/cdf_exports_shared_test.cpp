// The chain description file entries as other tools reach them: through the
// shared libvellum's exported symbols only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgmio_cdf_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

TEST(CdfExports, WriteAndReadThroughTheSharedLibrary) {
    test_support::TempDir dir;
    const std::string path = (dir / "chain.cdf").string();
    cfg_test_set_value("pgmio_regtest", "on");
    const std::vector<PGM_CHAIN_ELEMENT*> empty;
    ASSERT_TRUE(PGMIO_CDF::write(FIO_PATH(path), PGM_PROGRAMMING_MODE_IN_SOCKET, empty, 4000));
    EXPECT_EQ(test_support::read_text(path),
              "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(6E);\n\n\nChainEnd;\n\nBriskoBegin;\n"
              "\tChainType(In-Socket);\n\tFrequency(4000);\nBriskoEnd;\n");
    PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_JTAG;
    uint32_t frequency = 0;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    ASSERT_TRUE(PGMIO_CDF::read(FIO_PATH(path), mode, chain, frequency, nullptr, false));
    EXPECT_EQ(mode, PGM_PROGRAMMING_MODE_IN_SOCKET);
    EXPECT_EQ(frequency, 4000u);
    EXPECT_TRUE(chain.empty());
    cfg_test_clear();
}
