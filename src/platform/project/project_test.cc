// Tests of the project database: the file, its line format, and the built-in projects.
#include "platform/project/project.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/run_program.h"

namespace project {
namespace {

// Runs the lookups against a database file that each test chooses through PROJECT_FILE. A test
// calls use before its first lookup; since the path is read from the environment on each lookup,
// the setting takes effect at once. TearDown removes the variable so that it does not leak into
// later tests in the process.
class ProjectFile : public ::testing::Test {
  protected:
    void use(const std::string& path) { setenv(PROJECT_FILE_ENV, path.c_str(), 1); }
    void TearDown() override { unsetenv(PROJECT_FILE_ENV); }
    testkit::temp_dir dir;
};

TEST_F(ProjectFile, LooksUpByIdAndByName) {
    // The later lines probe the parser: no colon, an empty name, a line that ends after the ID,
    // and an 11-digit ID, over the limit of ten.
    use(dir.write("project",
                  "# projects\nsystem:0::::\nbuild:100:nightly builds:ci::\n"
                  "broken line\n:7:\nweb:200\nbig:99999999999:\n"));
    project_t p;
    char buf[4096];
    ASSERT_EQ(project_by_id(100, &p, buf, sizeof buf), &p);
    EXPECT_STREQ(p.pj_name, "build");
    EXPECT_EQ(p.pj_projid, 100);
    EXPECT_STREQ(p.pj_comment, "nightly builds");
    ASSERT_NE(project_by_id(200, &p, buf, sizeof buf), nullptr);
    EXPECT_STREQ(p.pj_name, "web");
    EXPECT_EQ(project_by_id(3, &p, buf, sizeof buf), nullptr);  // the file replaces the defaults
    EXPECT_EQ(project_by_id(7, &p, buf, sizeof buf), nullptr);
    EXPECT_EQ(project_id_by_name("build"), 100);
    EXPECT_EQ(project_id_by_name("system"), 0);
    EXPECT_EQ(project_id_by_name("big"), -1);
    EXPECT_EQ(project_id_by_name("nosuch"), -1);
    // A buffer too small for the record gives nothing.
    char tiny[4];
    // The record for 100 needs 21 bytes with both NULs.
    EXPECT_EQ(project_by_id(100, &p, tiny, sizeof tiny), nullptr);
}

TEST_F(ProjectFile, BuiltInProjectsWhenTheFileIsAbsent) {
    // No such file is created, so the open fails and the built-in table answers.
    use(dir.path() + "/none");
    project_t p;
    char buf[4096];
    struct row {
        int32_t id;
        const char* name;
    } rows[] = {
        {0, "system"}, {1, "user.root"}, {2, "noproject"}, {3, "default"}, {10, "group.staff"}};
    for (const auto& r : rows) {
        ASSERT_NE(project_by_id(r.id, &p, buf, sizeof buf), nullptr) << r.id;
        EXPECT_STREQ(p.pj_name, r.name);
        EXPECT_EQ(project_id_by_name(r.name), r.id);
    }
    EXPECT_EQ(project_by_id(4, &p, buf, sizeof buf), nullptr);
}

}  // namespace
}  // namespace project
