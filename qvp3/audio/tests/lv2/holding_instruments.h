// Our LV2 test instruments made while one of these lives keep their keys
// after note-offs (only a new instance is silent); with refuse() no new
// instance can be made. The instruments read both from the environment.
#pragma once

#include <cstdlib>

namespace qvp3::testing {

struct HoldingLv2Instruments {
    HoldingLv2Instruments() { setenv("QVP3_TEST_LV2_HOLD", "1", 1); }
    ~HoldingLv2Instruments() {
        unsetenv("QVP3_TEST_LV2_HOLD");
        refuse(false);
    }
    HoldingLv2Instruments(const HoldingLv2Instruments&) = delete;
    HoldingLv2Instruments& operator=(const HoldingLv2Instruments&) = delete;
    static void refuse(bool on) {
        if (on) setenv("QVP3_TEST_LV2_REFUSE", "1", 1);
        else unsetenv("QVP3_TEST_LV2_REFUSE");
    }
};

}  // namespace qvp3::testing
