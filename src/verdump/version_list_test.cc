// The version list: first-appearance order, lookup, and normalisation's rules.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "verdump/version_list.h"

namespace {

using verdump::VER_SHOW;
using verdump::version_list;
using verdump::version_record;

// Builds a list from "name[*]: parent parent ..." entries ('*' = weak).
struct built {
    version_list list;
    std::map<std::string, version_record*> by_name;
    std::vector<std::string> names;  // keeps the names alive
};

void define(built& b, const std::vector<std::pair<std::string, std::vector<std::string>>>& defs) {
    b.names.reserve(64);
    auto intern = [&](const std::string& n) -> const char* {
        b.names.push_back(n);
        return b.names.back().c_str();
    };
    std::uint16_t ndx = 1;
    for (const auto& [entry, parents] : defs) {
        bool weak = entry.back() == '*';
        std::string name = weak ? entry.substr(0, entry.size() - 1) : entry;
        version_record* r = b.list.find_or_add(intern(name));
        r->index = ndx++;
        r->flags = static_cast<std::uint16_t>((weak ? 2 : 0) | VER_SHOW);
        b.by_name[name] = r;
        for (const auto& p : parents) {
            version_record* pr = b.list.find_or_add(intern(p));
            b.by_name[p] = pr;
            r->parents.push_back(pr);
        }
    }
}

std::string shown(const built& b) {
    std::string s;
    for (const auto& r : b.list.records()) {
        if (r->flags & VER_SHOW) s += std::string(s.empty() ? "" : " ") + r->name;
    }
    return s;
}

TEST(VerdumpVersionList, KeepsFirstAppearanceOrderAndFindsByName) {
    built b;
    define(b, {{"base", {}}, {"B", {"A"}}, {"A", {}}, {"C", {"A", "B"}}});
    std::vector<std::string> order;
    for (const auto& r : b.list.records()) order.push_back(r->name);
    EXPECT_EQ(order, (std::vector<std::string>{"base", "B", "A", "C"}));
    std::string probe = "A";  // another copy of the name
    EXPECT_EQ(b.list.find_or_add(probe.c_str()), b.by_name["A"]);
    EXPECT_EQ(b.list.records().size(), 4u);
}

TEST(VerdumpVersionList, NormalisationRules) {
    struct row {
        std::vector<std::pair<std::string, std::vector<std::string>>> defs;
        std::string shown;
    };
    const row rows[] = {
        // A non-weak version hides what it inherits, all the way down.
        {{{"base", {}}, {"V1", {}}, {"V2", {"V1"}}, {"V3", {"V2"}}}, "V3"},
        // A weak version hides only weak versions it inherits.
        {{{"base", {}}, {"V1", {}}, {"W*", {"V1"}}}, "V1 W"},
        {{{"base", {}}, {"X*", {}}, {"W*", {"X"}}}, "W"},
        // ...and keeps its weakness as the rule goes down.
        {{{"base", {}}, {"V0", {}}, {"V1", {"V0"}}, {"W*", {"V1"}}}, "V1 W"},
        // A weak version inherited by a non-weak one is hidden with its parents.
        {{{"base", {}}, {"V1", {}}, {"W*", {"V1"}}, {"V2", {"W"}}}, "V2"},
        // Two versions inheriting one another: both hidden, and no endless walk.
        {{{"base", {}}, {"A", {"B"}}, {"B", {"A"}}, {"C", {}}}, "C"},
        {{{"base", {}}, {"A", {"A"}}}, ""},
    };
    for (const auto& r : rows) {
        built b;
        define(b, r.defs);
        b.list.normalize(b.by_name["base"]);
        EXPECT_EQ(shown(b), r.shown);
    }
}

TEST(VerdumpVersionList, NormalisationWithoutBase) {
    built b;
    define(b, {{"V1", {}}, {"V2", {"V1"}}});
    b.list.normalize(nullptr);
    EXPECT_EQ(shown(b), "V2");
}

}  // namespace
