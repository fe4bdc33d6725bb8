// Frame bodies as a peer might send them: malformed ones are refused, none is read out of bounds.
#include <cstddef>
#include <cstdint>

#include "platform/xpc_frame.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    Platform::Testing::FrameBodyIsMessage(data, size);
    return 0;
}
