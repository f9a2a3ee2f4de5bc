// The debugger's printf dialect, against a table of formats and the text they give.
#include "platform/qdb/host/qdb_format.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace {

using arg = std::variant<int64_t, const char*>;

// Arguments from a list; a missing or mistyped one is a test failure.
class list_args final : public qdb::format_args {
  public:
    explicit list_args(std::vector<arg> a) : args_(std::move(a)) {}
    int64_t next_integer(qdb::arg_size) override {
        const arg* a = next();
        if (a == nullptr || !std::holds_alternative<int64_t>(*a)) {
            ADD_FAILURE() << "integer argument expected";
            return 0;
        }
        return std::get<int64_t>(*a);
    }
    const char* next_string() override {
        const arg* a = next();
        if (a == nullptr || !std::holds_alternative<const char*>(*a)) {
            ADD_FAILURE() << "string argument expected";
            return nullptr;
        }
        return std::get<const char*>(*a);
    }
    uint64_t next_pointer() override { return static_cast<uint64_t>(next_integer({})); }
    size_t left() const { return args_.size() - used_; }

  private:
    const arg* next() { return used_ < args_.size() ? &args_[used_++] : nullptr; }
    std::vector<arg> args_;
    size_t used_ = 0;
};

struct format_case {
    const char* format;
    std::vector<arg> args;
    const char* expect;
};

TEST(QdbFormat, Conversions) {
    const format_case cases[] = {
        // The address conversion: hexadecimal, "#" adds 0x, size before or after the flag.
        {"%ll#r", {int64_t{0x30001000}}, "0x30001000"},
        {"%#llr", {int64_t{0x30001000}}, "0x30001000"},
        {"%llr", {int64_t{0xdeadbeef}}, "deadbeef"},
        {"%ll#r", {int64_t{0}}, "0x0"},
        {"%ll#r", {int64_t{-1}}, "0xffffffffffffffff"},
        {"%#r", {int64_t{-1}}, "0xffffffff"},  // without a size: an int
        // Widths after the size letters and flags.
        {"[%29ll#x]", {int64_t{0x1122}}, "[                       0x1122]"},
        {"[%26lld]", {int64_t{-12}}, "[                       -12]"},
        {"[%-6d]", {int64_t{-3}}, "[-3    ]"},
        {"[%06d]", {int64_t{-3}}, "[-00003]"},
        {"[%#010x]", {int64_t{0xab}}, "[0x000000ab]"},
        {"[%+d %+d % d]", {int64_t{5}, int64_t{-5}, int64_t{7}}, "[+5 -5  7]"},
        {"[%.3d|%.0d|%5.2x]", {int64_t{7}, int64_t{0}, int64_t{10}}, "[007||   0a]"},
        {"[%*d|%-*d]", {int64_t{4}, int64_t{1}, int64_t{3}, int64_t{2}}, "[   1|2  ]"},
        {"[%*d]", {int64_t{-4}, int64_t{1}}, "[1   ]"},
        // Sizes cut and extend as C does.
        {"%d %u", {int64_t{0xffffffff}, int64_t{-1}}, "-1 4294967295"},
        {"%hd %hhu %hx", {int64_t{0x18000}, int64_t{0x1ff}, int64_t{-1}}, "-32768 255 ffff"},
        {"%lld %llu", {INT64_MIN, int64_t{-1}}, "-9223372036854775808 18446744073709551615"},
        {"%x %X %#X %o %#o %#o",
         {int64_t{255}, int64_t{255}, int64_t{255}, int64_t{8}, int64_t{8}, int64_t{0}},
         "ff FF 0XFF 10 010 0"},
        // Characters, strings, pointers, percent.
        {"[%c%3c]", {int64_t{'a'}, int64_t{'b'}}, "[a  b]"},
        {"[%s|%5s|%-5s|%.2s]", {"TRUE", "ab", "ab", "FALSE"}, "[TRUE|   ab|ab   |FA]"},
        {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
        {"%p", {int64_t{0x1000}}, "0x1000"},
        {"100%% done\n", {}, "100% done\n"},
        // What the dialect lacks stands as written and takes nothing.
        {"%q %5k %", {}, "%q %5k %"},
        {"%ll", {}, "%ll"},
    };
    for (const auto& c : cases) {
        list_args args(c.args);
        EXPECT_EQ(qdb::format(c.format, args), c.expect) << c.format;
        EXPECT_EQ(args.left(), 0u) << c.format;
    }
}

TEST(QdbFormat, HugeWidthsAreBounded) {
    list_args args({int64_t{1}});
    EXPECT_EQ(qdb::format("%99999999999d", args).size(), size_t(qdb::max_field_width));
}

}  // namespace
