// The project database read from its file, with the built-in projects when it is absent.
#include "platform/project/project.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace project {
namespace {

// Answers project lookups by scanning the database anew on each call, with no cache. each_project
// opens the file, runs its lines through parse_project_line and passes the good ones to a
// callback, which returns true to stop; the two lookups are such callbacks, so the first match
// wins over later duplicates. The built-in table is used only if the open fails, so an empty file
// means no projects at all.
struct builtin {
    const char* name;
    int32_t id;
    const char* comment;
};
constexpr builtin builtins[] = {
    {"system", 0, ""},  {"user.root", 1, ""},    {"noproject", 2, ""},
    {"default", 3, ""}, {"group.staff", 10, ""},
};

const char* db_path() {
    const char* p = std::getenv(PROJECT_FILE_ENV);
    return p && *p ? p : PROJECT_FILE_DEFAULT;
}

// Calls fn(name, id, comment) for each project until it returns true.
template <class F>
void each_project(F fn) {
    std::FILE* f = std::fopen(db_path(), "re");
    if (!f) {
        for (const auto& b : builtins)
            if (fn(std::string_view(b.name), b.id, std::string_view(b.comment))) return;
        return;
    }
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline reuses this buffer and may move it, so the views passed to fn hold only during that
    // call.
    while ((n = ::getline(&line, &cap, f)) >= 0) {
        std::string_view name, comment;
        int32_t id;
        if (parse_project_line(std::string_view(line, static_cast<size_t>(n)), name, id, comment) &&
            fn(name, id, comment))
            break;
    }
    std::free(line);
    std::fclose(f);
}

}  // namespace

bool parse_project_line(std::string_view line, std::string_view& name, int32_t& id,
                        std::string_view& comment) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') return false;
    size_t c1 = line.find(':');
    if (c1 == 0 || c1 == std::string_view::npos) return false;
    name = line.substr(0, c1);
    std::string_view rest = line.substr(c1 + 1);
    size_t c2 = rest.find(':');
    std::string_view num = rest.substr(0, c2);
    // Ten digits are enough for INT32_MAX (2147483647) and keep v far below the int64_t limit, so
    // the loop cannot overflow; the check after it rejects values such as 2147483648.
    if (num.empty() || num.size() > 10) return false;
    int64_t v = 0;
    for (char c : num) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX) return false;
    id = static_cast<int32_t>(v);
    comment = {};
    if (c2 != std::string_view::npos) {
        comment = rest.substr(c2 + 1);
        comment = comment.substr(0, comment.find(':'));
    }
    return true;
}

project_t* project_by_id(int32_t projid, project_t* out, char* buf, size_t size) {
    project_t* found = nullptr;
    each_project([&](std::string_view name, int32_t id, std::string_view comment) {
        if (id != projid) return false;
        // Two NULs are needed besides the text: "build" with "nightly builds" takes 5 + 14 + 2 =
        // 21 bytes. Returning true ends the scan with found still null.
        if (name.size() + comment.size() + 2 > size) return true;
        std::memcpy(buf, name.data(), name.size());
        buf[name.size()] = '\0';
        char* c = buf + name.size() + 1;
        // An empty comment may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!comment.empty()) std::memcpy(c, comment.data(), comment.size());
        c[comment.size()] = '\0';
        out->pj_name = buf;
        out->pj_projid = id;
        out->pj_comment = c;
        found = out;
        return true;
    });
    return found;
}

int32_t project_id_by_name(const char* name) {
    int32_t found = -1;
    std::string_view want(name);
    each_project([&](std::string_view n, int32_t id, std::string_view) {
        if (n != want) return false;
        found = id;
        return true;
    });
    return found;
}

}  // namespace project
