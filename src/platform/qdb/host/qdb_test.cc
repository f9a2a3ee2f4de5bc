// qdb end to end: its command line, module loading, command input and failures.
#include <gtest/gtest.h>

#include <string>

#include "testing/run_program.h"

namespace {

// The whole target is one four-byte variable; the 0x1f given here is the value that the tests
// below expect ::plenv_parameters to print.
const std::string image_text = "var plenv_debug u32:0x1f\n";

testkit::run_result run_qdb(std::vector<std::string> args, const std::string& input = "",
                            std::vector<std::pair<std::string, std::string>> env = {}) {
    testkit::run_options o;
    o.args = std::move(args);
    o.input = input;
    o.env = std::move(env);
    return testkit::run(testkit::bin_path("qdb"), o);
}

TEST(Qdb, UsageErrors) {
    testkit::temp_dir dir;
    const std::string image = dir.write("t.img", image_text);
    // In order: no image, an unknown option, two images, -m without its module, and -e with its
    // command but no image.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-x", image}, {image, image}, {"-m"}, {"-e", "::cmds"}};
    for (const auto& args : cases) {
        auto r = run_qdb(args);
        EXPECT_EQ(r.out, "");
        // The usage line is searched for rather than compared with all of standard error, so a
        // message about the particular mistake may come before it.
        EXPECT_NE(r.err.find("usage: qdb [-m module]... [-e command]... image\n"),
                  std::string::npos)
            << r.err;
        // Status 2 marks a wrong command line; failures met after the arguments were accepted end
        // with 1, as in the next test.
        EXPECT_EQ(r.status, 2);
    }
}

TEST(Qdb, BadImageOrModule) {
    testkit::temp_dir dir;
    const std::string image = dir.write("t.img", image_text);
    const std::string bad = dir.write("bad.img", "var a u32:1\nvar b u32:x\n");
    // This file exists but holds plain text, so it gets as far as loading and fails there, while
    // no_such_module already fails in the search.
    const std::string not_module = dir.write("not.so", "not an object\n");
    const struct {
        std::vector<std::string> args;
        std::string err_start;
    } cases[] = {
        {{dir.path() + "/missing.img"},
         "qdb: cannot read " + dir.path() + "/missing.img: No such file or directory\n"},
        {{bad}, "qdb: " + bad + ":2: bad number: u32:x\n"},
        {{"-m", "no_such_module", image}, "qdb: cannot find module no_such_module\n"},
        {{"-m", not_module, image}, "qdb: cannot load module " + not_module + ": "},
    };
    for (const auto& c : cases) {
        auto r = run_qdb(c.args, "", {{"QDB_MODULE_PATH", dir.path()}});
        EXPECT_EQ(r.out, "");
        // The comparison stops at the length of err_start because the system loader's own reason
        // follows "cannot load module", and its wording varies between systems.
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Qdb, ModulesByNameFromTheModulePath) {
    testkit::temp_dir dir;
    const std::string image = dir.write("t.img", image_text);
    const std::string lib_dir = testkit::build_dir() + "/lib";
    // In the first round the search has to get past a directory without the module and an empty
    // entry before it reaches the library directory.
    for (const auto& env : {std::vector<std::pair<std::string, std::string>>{
                                {"QDB_MODULE_PATH", dir.path() + "::" + lib_dir}},
                            // Beside the built program, without a module path.
                            std::vector<std::pair<std::string, std::string>>{}}) {
        testkit::run_options o;
        o.args = {"-m", "plenv_qdb", "-e", "::plenv_parameters", image};
        o.env = env;
        // A QDB_MODULE_PATH inherited from whoever runs the tests could otherwise supply the
        // module and hide a broken default search.
        if (env.empty()) o.unset_env = {"QDB_MODULE_PATH"};
        auto r = testkit::run(testkit::bin_path("qdb"), o);
        EXPECT_EQ(r.out,
                  "PLENV tunable parameters:\n"
                  "=========================\n"
                  "plenv_debug                 = 0x1f\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Qdb, CommandsFromStandardInput) {
    testkit::temp_dir dir;
    const std::string image = dir.write("t.img", image_text);
    // Failures are reported and the next lines still run; ::quit ends the input.
    auto r = run_qdb({"-m", testkit::lib_path("plenv_qdb.so"), image},
                     "::nonesuch\n"
                     "\n"
                     "# comment\n"
                     "plenv_parameters\n"
                     "1x::plenv_env_sensor\n"
                     "::plenv_parameters\n"
                     "::quit\n"
                     "::plenv_parameters\n");
    // One table, not two: the command before ::quit ran and the one after it did not.
    EXPECT_EQ(r.out,
              "PLENV tunable parameters:\n"
              "=========================\n"
              "plenv_debug                 = 0x1f\n");
    // The blank line and the comment give no message. A command name without "::" is a syntax
    // error, and "1x" is refused as an address before its command runs.
    EXPECT_EQ(r.err,
              "qdb: unknown command: ::nonesuch\n"
              "qdb: syntax error: plenv_parameters\n"
              "qdb: invalid address: 1x\n");
    // A failed line decides the status even though a later command succeeded.
    EXPECT_EQ(r.status, 1);

    // The counterpart without failures: the input simply ends, with no ::quit, and the status is
    // 0.
    r = run_qdb({"-m", testkit::lib_path("plenv_qdb.so"), image}, "::plenv_parameters\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Qdb, SameModuleTwiceKeepsTheFirstCommands) {
    testkit::temp_dir dir;
    const std::string image = dir.write("t.img", image_text);
    const std::string m = testkit::lib_path("plenv_qdb.so");
    auto r = run_qdb({"-m", m, "-m", m, "-e", "::plenv_parameters", image});
    // Names are refused one by one, so the second load gives a line for each of the three
    // commands.
    EXPECT_EQ(r.err,
              "qdb: plenv_qdb: command ::plenv_parameters is already defined\n"
              "qdb: plenv_qdb: command ::plenv_variables is already defined\n"
              "qdb: plenv_qdb: command ::plenv_env_sensor is already defined\n");
    // A repeated command name is only a warning and leaves the status at 0.
    EXPECT_EQ(r.status, 0);
}

// Output that cannot be written is a failure, reported once at the end.
TEST(Qdb, LostOutputIsAWriteError) {
    testkit::temp_dir dir;
    const std::string image = dir.write("t.img", image_text);
    testkit::run_options o;
    // With sh -c, the first word after the script becomes $0 and the rest "$@", so the shell
    // replaces itself with qdb and its arguments. Standard output goes to /dev/full, where writes
    // fail for lack of space, while standard error is still captured.
    o.args = {"-c",
              "exec \"$0\" \"$@\" >/dev/full",
              testkit::bin_path("qdb"),
              "-m",
              testkit::lib_path("plenv_qdb.so"),
              "-e",
              "::plenv_parameters",
              image};
    auto r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.err, "qdb: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
