// readelf's version and dynamic symbol listings read back, and verdump's
// expected report derived from them.
#include "verdump/testing/crosscheck.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "testing/run_program.h"

namespace verdump_check {

namespace {

// Runs readelf and verdump on one file, parses readelf's text into a readelf_view, and builds from
// it the exact report verdump should print. read_versions and read_dynsym fill the view,
// listing_order puts the definitions in report order, and compare finds the first differing line.
// The checks run in sequence: not ELF, then dependencies and definitions, then the symbols of each
// version. The first disagreement is returned at once, so later ones stay unreported.
struct definition {
    unsigned index = 0;
    bool weak = false;
    std::string name;
    std::vector<std::string> parents;
};

struct needed_version {
    std::string name;
    bool weak = false;  // the flags are exactly the weak flag
};

struct needed_file {
    std::string file;
    std::vector<needed_version> versions;
};

struct dynamic_symbol {
    std::string name;  // without the version readelf appends
    std::string type;
    std::string size;
    std::string ndx;
};

// versym and versym_names grow together, and entry k of both describes dynsym[k]. crosscheck
// compares the lengths before it relies on that.
struct readelf_view {
    bool not_elf = false;
    std::vector<definition> defs;
    std::vector<needed_file> needs;
    std::vector<unsigned> versym;  // per symbol, the low 15 bits
    std::vector<std::string> versym_names;
    std::vector<dynamic_symbol> dynsym;
};

// Runs readelf and verdump alike. The C locale matters because the parsers and the expected error
// text match untranslated English output.
testkit::run_result run(const std::string& program, std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.env = {{"LC_ALL", "C"}};
    o.timeout = std::chrono::milliseconds(60000);
    return testkit::run(program, o);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Section headings switch the part being read, and lines before the first heading are ignored.
// Parent and version lines carry no owner, so they attach to the latest definition or file; one
// that comes before any owner is dropped.
void read_versions(const std::string& text, readelf_view& v) {
    static const std::regex def_re(R"(^\s+0x[0-9a-f]+:|^\s+[0-9a-f]+:)");  // record offsets
    static const std::regex def_line(
        R"(Rev: \d+\s+Flags: (.*?)\s+Index: (\d+)\s+Cnt: \d+\s+Name: (\S*)$)");
    static const std::regex parent_line(R"(:\s+Parent \d+: (\S*)$)");
    static const std::regex file_line(R"(Version: \d+\s+File: (\S*)\s+Cnt: \d+$)");
    static const std::regex aux_line(R"(Name: (\S*)\s+Flags: (.*?)\s+Version: \d+$)");
    // Matches entries such as "2 (VERS_1.0)" and "3h(VERS_1.1)": hexadecimal index, hidden mark or
    // blank, then the version name.
    static const std::regex versym_entry(R"(([0-9a-f]+)(h| )\(([^)]*)\))");
    enum { none, defs, needs, syms } part = none;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("Version definition section", 0) == 0) {
            part = defs;
            continue;
        }
        if (line.rfind("Version needs section", 0) == 0) {
            part = needs;
            continue;
        }
        if (line.rfind("Version symbols section", 0) == 0) {
            part = syms;
            continue;
        }
        std::smatch m;
        if (part == defs) {
            if (std::regex_search(line, m, def_line)) {
                definition d;
                // A definition can carry several flags, so WEAK is searched for within the list. A
                // needed version below must have WEAK as its only flag.
                d.weak = m[1].str().find("WEAK") != std::string::npos;
                d.index = static_cast<unsigned>(std::stoul(m[2].str()));
                d.name = m[3].str();
                v.defs.push_back(d);
            } else if (std::regex_search(line, m, parent_line) && !v.defs.empty()) {
                v.defs.back().parents.push_back(m[1].str());
            }
        } else if (part == needs) {
            if (std::regex_search(line, m, file_line)) {
                v.needs.push_back({m[1].str(), {}});
            } else if (std::regex_search(line, m, aux_line) && !v.needs.empty()) {
                v.needs.back().versions.push_back({m[1].str(), m[2].str() == "WEAK"});
            }
        } else if (part == syms) {
            auto colon = line.find(':');
            // The section's address line also has a colon but holds no entries, so it is skipped
            // by its prefix.
            if (colon == std::string::npos || line.find(" Addr:") == 0) continue;
            std::string rest = line.substr(colon + 1);
            for (std::sregex_iterator it(rest.begin(), rest.end(), versym_entry), end; it != end;
                 ++it) {
                // These indices are hexadecimal while a definition's Index is decimal: "a" here
                // and "10" there name the same version. Masking drops the top bit, the hidden
                // mark, so that the two can be compared.
                v.versym.push_back(static_cast<unsigned>(std::stoul((*it)[1].str(), nullptr, 16)) &
                                   0x7fff);
                v.versym_names.push_back((*it)[3].str());
            }
        }
    }
}

void read_dynsym(const std::string& text, readelf_view& v) {
    bool in_dynsym = false;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("Symbol table '", 0) == 0) {
            in_dynsym = line.find("'.dynsym'") != std::string::npos;
            continue;
        }
        if (!in_dynsym) continue;
        std::istringstream in(line);
        std::string num, value;
        dynamic_symbol s;
        std::string bind, vis;
        // Splits off the seven columns before the name. Blank lines fail here; the column heading
        // passes and is dropped by the next check.
        if (!(in >> num >> value >> s.size >> s.type >> bind >> vis >> s.ndx)) continue;
        if (num.empty() || num.back() != ':' || num == "Num:") continue;
        std::getline(in, s.name);
        if (!s.name.empty() && s.name[0] == ' ') s.name.erase(0, 1);
        unsigned long n = std::stoul(num);
        // Numbers must run 0, 1, 2 without a gap, since a symbol's place in the vector is its
        // index. Stopping early leaves dynsym short, which crosscheck reports when there are
        // version entries.
        if (n != v.dynsym.size()) return;  // not the layout expected
        v.dynsym.push_back(s);
    }
}

// readelf shows "name@VERSION", "name@@VERSION" or "name@VERSION (n)".
std::string without_version(const std::string& name, const std::string& version) {
    // The double form must be tried first: "f@@V" also ends in "@V", and cutting that would leave
    // "f@".
    for (const std::string& suffix : {"@@" + version, "@" + version}) {
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return name.substr(0, name.size() - suffix.size());
        }
        auto at = name.rfind(suffix + " (");
        if (at != std::string::npos && name.back() == ')') return name.substr(0, at);
    }
    return name;
}

// The versions in the order verdump lists them: by first appearance, as a
// definition or as a parent; only defined ones are shown.
std::vector<const definition*> listing_order(const std::vector<definition>& defs) {
    // Definitions A (parent C), B and C, in that order, are listed as A, C, B, because C is first
    // mentioned as A's parent.
    std::vector<std::string> order;
    auto note = [&](const std::string& n) {
        if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
    };
    for (const auto& d : defs) {
        note(d.name);
        for (const auto& p : d.parents) note(p);
    }
    std::vector<const definition*> out;
    for (const auto& n : order) {
        // When a name is defined more than once the last definition wins, at the place where the
        // name first appeared. The result points into defs, which must outlive it.
        const definition* last = nullptr;
        for (const auto& d : defs) {
            if (d.name == n) last = &d;
        }
        if (last != nullptr) out.push_back(last);
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

verdict compare(const std::string& what, const std::string& expected, const std::string& actual) {
    if (expected == actual) return {};
    auto e = lines_of(expected), a = lines_of(actual);
    std::size_t i = 0;
    while (i < e.size() && i < a.size() && e[i] == a[i]) ++i;
    std::ostringstream d;
    d << what << ": line " << i + 1 << ": expected \"" << (i < e.size() ? e[i] : "<end>")
      << "\", verdump printed \"" << (i < a.size() ? a[i] : "<end>") << "\" (" << e.size()
      << " lines expected, " << a.size() << " printed)";
    return {false, d.str()};
}

}  // namespace

verdict crosscheck(const std::string& verdump, const std::string& file) {
    const std::string readelf = "/usr/bin/readelf";
    auto versions = run(readelf, {"-V", "-W", file});
    readelf_view view;
    // Any of these messages counts as not ELF; the read failures cover files too short to hold a
    // header.
    if (versions.err.find("Not an ELF file") != std::string::npos ||
        versions.err.find("Failed to read file's magic number") != std::string::npos ||
        versions.err.find("Failed to read file header") != std::string::npos) {
        view.not_elf = true;
    }
    auto dd = run(verdump, {"-d", "-r", "-v", "-o", file});
    if (view.not_elf) {
        std::string expected = verdump + ": " + file + ": is not ELF\n";
        // The message must match exactly, starting with the path verdump was run by, with nothing
        // on standard output and status 1. No further comparison is made for such a file.
        if (dd.err != expected || dd.out != "" || dd.status != 1) {
            return {false, "not ELF to readelf, verdump said: " + dd.err + dd.out};
        }
        return {};
    }
    read_versions(versions.out, view);
    auto syms = run(readelf, {"--dyn-syms", "-W", file});
    read_dynsym(syms.out, view);

    // Definitions and dependencies.
    std::vector<std::string> lines;
    // Dependencies come before definitions in the expected report, whatever order readelf shows
    // them in.
    for (const auto& n : view.needs) {
        std::string l = file + " -\t" + n.file + " (";
        for (std::size_t i = 0; i < n.versions.size(); ++i) {
            if (i > 0) l += ", ";
            l += n.versions[i].name;
            if (n.versions[i].weak) l += " [WEAK]";
        }
        lines.push_back(l + ");");
    }
    auto order = listing_order(view.defs);
    // Parents go in braces, in record order: "D_3: {D_2, D_1};".
    for (const definition* d : order) {
        std::string l = file + " -\t" + d->name;
        if (d->weak) l += " [WEAK]";
        for (std::size_t i = 0; i < d->parents.size(); ++i) {
            l += (i == 0 ? ": {" : ", ") + d->parents[i];
        }
        if (!d->parents.empty()) l += "}";
        lines.push_back(l + ";");
    }
    if (verdict v = compare("verdump -d -r -v -o " + file, join_lines(lines), dd.out); !v.agree) {
        return v;
    }
    // Both were asked for: both must be there.
    int expected_status = view.needs.empty() || order.empty() ? 1 : 0;
    if (dd.status != expected_status || !dd.err.empty()) {
        return {false, "verdump -d -r -v -o " + file + ": status " + std::to_string(dd.status) +
                           ", stderr \"" + dd.err + "\""};
    }

    // The dynamic symbols of each version.
    if (!view.versym.empty() && view.versym.size() != view.dynsym.size()) {
        return {false, file + ": readelf's symbol and version listings differ in length"};
    }
    lines.clear();
    for (const definition* d : order) {
        // Grouped by version in listing order, and within a version in symbol table order.
        for (std::size_t k = 0; k < view.versym.size(); ++k) {
            if (view.versym[k] != d->index) continue;
            const dynamic_symbol& s = view.dynsym[k];
            std::string name = without_version(s.name, view.versym_names[k]);
            // An absolute symbol named like its version stands for the version itself, so it is
            // not listed under it.
            if (s.ndx == "ABS" && name == d->name) continue;
            std::string l = file + " -\t" + d->name + ": " + name;
            // Only data symbols show a size: a 16-byte object gives "obj1 (16)", a function just
            // its name. Base 0 also accepts a size written in hexadecimal, so "0x20" becomes 32.
            if (s.type == "OBJECT" || s.type == "COMMON" || s.type == "TLS") {
                l += " (" + std::to_string(std::strtoll(s.size.c_str(), nullptr, 0)) + ")";
            }
            lines.push_back(l + ";");
        }
    }
    auto ss = run(verdump, {"-s", "-d", "-o", file});
    // Without version entries no symbol can be assigned to a version, so the bare definitions are
    // expected instead.
    if (view.versym.empty() && !order.empty()) {
        lines.clear();
        for (const definition* d : order) lines.push_back(file + " -\t" + d->name + ";");
    }
    if (verdict v = compare("verdump -s -d -o " + file, join_lines(lines), ss.out); !v.agree) {
        return v;
    }
    // Dependencies were not asked for in this run, so only missing definitions lead to status 1.
    int expected_s_status = order.empty() ? 1 : 0;
    if (ss.status != expected_s_status || !ss.err.empty()) {
        return {false, "verdump -s -d -o " + file + ": status " + std::to_string(ss.status) +
                           ", stderr \"" + ss.err + "\""};
    }
    return {};
}

}  // namespace verdump_check
