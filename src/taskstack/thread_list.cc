// Loading the thread debugging library beside a target's thread library, and
// collecting the target's threads through it.
#include "taskstack/thread_list.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace taskstack {
namespace {

// Finds a thread library among a target's objects, derives the path of its debugging library,
// opens that at run time and walks the target's threads through it. load fills entry_ by name, and
// collect calls through those pointers, casting each to the function type that belongs to its
// slot; take_thread gets one thread per call and appends a record. collect returns false until
// load has succeeded, and unload brings the object back to its empty state.
const char* const entry_names[6] = {"td_init",        "td_ta_new",       "td_ta_delete",
                                    "td_ta_thr_iter", "td_thr_get_info", "td_thr_getgregs"};
// Indexes into entry_, so the order must match entry_names: load stores the symbol for
// entry_names[4] where TD_THR_GET_INFO looks for it.
enum { TD_INIT, TD_TA_NEW, TD_TA_DELETE, TD_TA_THR_ITER, TD_THR_GET_INFO, TD_THR_GETGREGS };

// The library's answers: 0 is success, 19 "only some registers".
constexpr int TD_OK = 0;
constexpr int TD_PARTIALREG = 19;

// The library's thread information record, as far as it is used (64-bit layout).
struct td_thrinfo {
    uint8_t pad0[12];
    int32_t ti_tid;         // 12
    uint64_t ti_exitval;    // 16
    uint64_t ti_startfunc;  // 24
    uint8_t pad1[28];
    int32_t ti_state;  // 60
    uint8_t pad2[32];
    int32_t ti_lid;  // 96
    // The tail brings the record to 100 + 412 = 512 bytes. The library fills a record that the
    // caller provides, so it must not be cut down to the fields used here.
    uint8_t pad3[412];
};
static_assert(offsetof(td_thrinfo, ti_tid) == 12);
static_assert(offsetof(td_thrinfo, ti_startfunc) == 24);
static_assert(offsetof(td_thrinfo, ti_state) == 60);
static_assert(offsetof(td_thrinfo, ti_lid) == 96);

using td_init_fn = int();
using td_ta_new_fn = int(grip_handle*, void**);
using td_ta_delete_fn = int(void*);
using td_thr_iter_cb = int(const void* thread, void* datum);
using td_ta_thr_iter_fn = int(void*, td_thr_iter_cb*, void*, int, int, void*, unsigned);
using td_thr_get_info_fn = int(const void*, td_thrinfo*);
using td_thr_getgregs_fn = int(const void*, grip_rec::prgregset_t);

// The debugging library's path for a thread library at `name`.
std::string db_path(const std::string& name, bool target_64bit) {
    std::string path = name;
    // For a 32-bit target /lib/libthread.so.1 becomes /lib/64/libthread.so.1 here and
    // /lib/64/libthread_db.so.1 below; a 64-bit target only gets the "_db". The insert relies on
    // the caller having found "/libthread.so." in the name.
    if (!target_64bit) {
        size_t at = path.find("/libthread.so.");
        path.insert(at, "/64");
    }
    size_t so = path.find(".so.", path.find("/libthread"));
    path.insert(so, "_db");
    return path;
}

struct load_state {
    thread_db* db;
    bool target_64bit;
    std::string found;
};

int find_thread_library(void* datum, const grip_map_t*, const char* name) {
    auto* s = static_cast<load_state*>(datum);
    // The ".so." must follow "libthread" directly, so a libthread_db.so.1 among the objects does
    // not match.
    if (!std::strstr(name, "/libthread.so.")) return 0;
    s->found = db_path(name, s->target_64bit);
    return 1;
}

struct collect_state {
    void** entry;
    std::vector<thread_rec>* threads;
};

int take_thread(const void* thread, void* datum) {
    auto* s = static_cast<collect_state*>(datum);
    td_thrinfo info{};
    if (reinterpret_cast<td_thr_get_info_fn*>(s->entry[TD_THR_GET_INFO])(thread, &info) != TD_OK)
        return 0;
    thread_rec t{};
    t.thread_id = static_cast<uint32_t>(info.ti_tid);
    t.lwp_id = static_cast<uint32_t>(info.ti_lid);
    t.state = static_cast<uint32_t>(info.ti_state);
    t.start_func = info.ti_startfunc;
    t.exit_value = info.ti_exitval;
    int r = reinterpret_cast<td_thr_getgregs_fn*>(s->entry[TD_THR_GETGREGS])(thread, t.regs);
    // A partial answer keeps its registers. A zombie, or a thread whose registers cannot be read,
    // is still listed, but with all of them zero.
    if (t.state == THREAD_ZOMBIE || (r != TD_OK && r != TD_PARTIALREG))
        std::memset(t.regs, 0, sizeof t.regs);
    s->threads->push_back(t);
    return 0;
}

}  // namespace

void thread_db::load(grip_handle* handle, bool target_64bit) {
    load_state s{this, target_64bit, {}};
    grip_object_iter(handle, find_thread_library, &s);
    if (s.found.empty()) return;
    lib_ = dlopen(s.found.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!lib_) return;
    for (int i = 0; i < 6; ++i) {
        entry_[i] = dlsym(lib_, entry_names[i]);
        // One missing symbol gives up the whole library, so once lib_ is set after load, collect
        // can call all six entries without checking them.
        if (!entry_[i]) {
            unload();
            return;
        }
    }
}

bool thread_db::collect(grip_handle* handle, std::vector<thread_rec>& threads) {
    if (!lib_ || reinterpret_cast<td_init_fn*>(entry_[TD_INIT])() != TD_OK) return false;
    void* agent = nullptr;
    if (reinterpret_cast<td_ta_new_fn*>(entry_[TD_TA_NEW])(handle, &agent) != TD_OK) return false;
    // The walk calls take_thread before it returns, so this state can live on the stack. Records
    // are appended; what threads already holds stays.
    collect_state cs{entry_, &threads};
    reinterpret_cast<td_ta_thr_iter_fn*>(entry_[TD_TA_THR_ITER])(agent, take_thread, &cs, 0, 0,
                                                                 nullptr, 0xffffffffu);
    reinterpret_cast<td_ta_delete_fn*>(entry_[TD_TA_DELETE])(agent);
    return true;
}

void thread_db::unload() {
    if (lib_) dlclose(lib_);
    lib_ = nullptr;
    std::memset(entry_, 0, sizeof entry_);
}

}  // namespace taskstack
