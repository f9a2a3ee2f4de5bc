// Splitting debugger command lines.
#include "platform/qdb/host/command_line.h"

#include <gtest/gtest.h>

namespace {

// Checks the parser on whole lines, then its statuses, then argument numbers. The first test
// reuses one command_line for three lines, so it also shows that a parse keeps no address from the
// one before. Its middle line has extra blanks around its parts and the largest 64-bit address,
// and its arguments are compared as text since the parser does not convert them.
TEST(CommandLine, Parts) {
    qdb::command_line cl;
    ASSERT_EQ(qdb::parse_command_line("30001000::plenv_env_sensor", cl), qdb::line_status::ok);
    EXPECT_TRUE(cl.has_address);
    EXPECT_EQ(cl.address, 0x30001000u);
    EXPECT_EQ(cl.name, "plenv_env_sensor");
    EXPECT_TRUE(cl.args.empty());

    ASSERT_EQ(qdb::parse_command_line("  0xFFFFFFFFFFFFFFFF ::cmd a  0x10\t", cl),
              qdb::line_status::ok);
    EXPECT_EQ(cl.address, ~uint64_t{0});
    EXPECT_EQ(cl.args, (std::vector<std::string>{"a", "0x10"}));

    ASSERT_EQ(qdb::parse_command_line("::plenv_variables", cl), qdb::line_status::ok);
    EXPECT_FALSE(cl.has_address);
    EXPECT_EQ(cl.address, 0u);
}

// The 17-digit address is 2 to the 64th, one more than uint64_t holds; "-1" fails because the
// unsigned parse takes no sign.
TEST(CommandLine, Statuses) {
    const struct {
        const char* text;
        qdb::line_status status;
    } cases[] = {
        {"", qdb::line_status::blank},
        {"  \t", qdb::line_status::blank},
        {"# a comment ::cmd", qdb::line_status::blank},
        {"plenv_variables", qdb::line_status::no_command},
        {"::", qdb::line_status::no_command},
        {":: cmd", qdb::line_status::no_command},
        {"12g::cmd", qdb::line_status::bad_address},
        {"0x::cmd", qdb::line_status::bad_address},
        {"10000000000000000::cmd", qdb::line_status::bad_address},
        {"-1::cmd", qdb::line_status::bad_address},
    };
    for (const auto& c : cases) {
        qdb::command_line cl;
        EXPECT_EQ(qdb::parse_command_line(c.text, cl), c.status) << c.text;
    }
}

TEST(CommandLine, ArgumentValues) {
    uint64_t v;
    EXPECT_TRUE(qdb::argument_value("0x1f", v));
    EXPECT_EQ(v, 31u);
    EXPECT_TRUE(qdb::argument_value("0t10", v));
    EXPECT_EQ(v, 10u);
    EXPECT_TRUE(qdb::argument_value("42", v));
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(qdb::argument_value("-v", v));
    // Leading digits alone are not enough: the whole word must parse.
    EXPECT_FALSE(qdb::argument_value("12abc", v));
}

}  // namespace
