// Test helpers: the program counters of every LWP's stack, from the layer and from eu-stack.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/grip/grip.h"
#include "testing/run_program.h"

using stack_pcs = std::map<int, std::vector<uint64_t>>;

// Runs eu-stack with `args` (-p PID or --core=FILE) and reads "TID n:" and
// "#k  0xPC ..." lines. Empty when it fails.
inline stack_pcs eu_stack_pcs(const std::vector<std::string>& args) {
    testkit::run_options o;
    o.args = args;
    o.timeout = std::chrono::seconds(30);
    testkit::run_result r = testkit::run("/usr/bin/eu-stack", o);
    stack_pcs peer;
    if (r.status != 0) return peer;
    std::istringstream in(r.out);
    std::string line;
    int tid = 0;
    while (std::getline(in, line)) {
        if (line.rfind("TID ", 0) == 0) tid = std::atoi(line.c_str() + 4);
        if (line.rfind("#", 0) == 0) {
            std::istringstream f(line);
            std::string num, pc;
            f >> num >> pc;
            peer[tid].push_back(std::stoull(pc, nullptr, 16));
        }
    }
    return peer;
}

// The same from the layer: each LWP's stack from its registers.
inline stack_pcs grip_stack_pcs(grip_handle* h) {
    struct ctx {
        grip_handle* h;
        stack_pcs pcs;
        int tid;
    } c{h, {}, 0};
    grip_lwp_iter(
        h,
        [](void* d, const grip_rec::lwpstatus_t* l) {
            auto* c = static_cast<ctx*>(d);
            c->tid = l->pr_lwpid;
            c->pcs[c->tid];
            grip_stack_iter(
                c->h, l->pr_reg,
                [](void* d2, const grip_rec::prgregset_t regs, unsigned, const long*) {
                    auto* c = static_cast<ctx*>(d2);
                    c->pcs[c->tid].push_back(regs[grip_rec::R_PC]);
                    return 0;
                },
                c);
            return 0;
        },
        &c);
    return c.pcs;
}
