// The project database: project names and IDs, read from a file of "name:id:..." lines.
//
// The file is PROJECT_FILE_DEFAULT (/etc/project), or the file named by the
// environment variable PROJECT_FILE when that is set and not empty. Each line
// is "name:id:comment:users:groups:attributes"; only the first two fields
// matter here, lines starting with '#' and lines that do not hold a name and
// a decimal ID are ignored. When the file cannot be opened, the built-in
// projects stand in:
//     system:0  user.root:1  noproject:2  default:3  group.staff:10
// Linux keeps no project per process: the process record source gives kernel
// threads project 0 (system) and every other process project 3 (default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace project {

inline constexpr const char* PROJECT_FILE_ENV = "PROJECT_FILE";
inline constexpr const char* PROJECT_FILE_DEFAULT = "/etc/project";

// One project: its name and comment point into the caller's buffer.
struct project_t {
    char* pj_name;
    int32_t pj_projid;
    char* pj_comment;
};

// Looks project `projid` up; fills `out` (strings in buf, of `size` bytes)
// and returns &out, or nullptr when there is no such project or it does not
// fit in the buffer.
project_t* project_by_id(int32_t projid, project_t* out, char* buf, size_t size);

// The ID of the project called `name`, or -1 when there is none.
int32_t project_id_by_name(const char* name);

// Parses one line of the database; false for comments and malformed lines.
// name and comment are views into `line`.
bool parse_project_line(std::string_view line, std::string_view& name, int32_t& id,
                        std::string_view& comment);

}  // namespace project
