// Fuzz target: the compiled terminfo parser over arbitrary entries, every numeric index.
#include <cstddef>
#include <cstdint>

#include "portcopy/tidbit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int index = -1; index < 40; ++index) {
        int result = 0;
        (void)portcopy::tidbit_parse(data, size, index, &result);
    }
    return 0;
}
