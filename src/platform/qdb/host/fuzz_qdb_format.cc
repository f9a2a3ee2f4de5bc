// Fuzz target: arbitrary bytes as a format in the debugger's printf dialect, with
// arguments drawn from a fixed list so that every conversion has a valid one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/qdb/host/qdb_format.h"

namespace {

class fixed_args final : public qdb::format_args {
  public:
    int64_t next_integer(qdb::arg_size) override {
        static const int64_t values[] = {0, 1, -1, 0x7fffffff, INT64_MIN, 0x30001000, 255};
        return values[n_++ % (sizeof values / sizeof values[0])];
    }
    const char* next_string() override { return (n_++ % 3) == 0 ? nullptr : "TRUE"; }
    uint64_t next_pointer() override { return 0x1000 * n_++; }

  private:
    unsigned n_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fixed_args args;
    (void)qdb::format(std::string_view(reinterpret_cast<const char*>(data), size), args);
    return 0;
}
