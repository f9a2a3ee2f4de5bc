// Temporary names and files, the spare descriptor, the output guard and the clean-up
// that runs at every exit, normal, by error or by signal.
#include "sort/tempfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/command/command.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/parallel_copy.h"
#include "sort/run_end.h"

// Makes temporary files that other processes cannot collide with, and keeps the output file
// recoverable while it is also an input. A name built here goes through open_temporary into
// pending_temporary, and moves from there to a stream chain or to guard_copy, so run_cleanup can
// find the file at each stage. set_file_template must run before a name is asked for, since the
// other functions write into its buffer. The clean-up runs from the exit handler or a signal
// handler and shares its state through plain statics, so changes that must be seen together are
// made with signals blocked.
static char* temp_dir;
static char* name_buffer;  // directory + "/stmAAAXXXXXX" + ".00000000"
static size_t name_size;
static uint64_t name_seed;

static void make_file_template() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The seed is drawn once; later calls carry on the same sequence and so give different names.
    if (name_seed == 0) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        name_seed = uint64_t(getpid()) << 32 ^ uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) << 20;
        // The xorshift steps below map zero to zero, which would repeat one name for ever, so the
        // seed is forced odd.
        name_seed |= 1;
    }
    struct stat st;
    do {
        char unique[7];
        for (int i = 0; i < 6; i++) {
            name_seed ^= name_seed << 13;
            name_seed ^= name_seed >> 7;
            name_seed ^= name_seed << 17;
            unique[i] = letters[name_seed % (sizeof letters - 1)];
        }
        unique[6] = 0;
        snprintf(name_buffer, name_size, "%s/stmAAA%s.00000000", temp_dir, unique);
    } while (lstat(name_buffer, &st) == 0);
}

void set_file_template(const char* dir) {
    // A bad dir falls back to /var/tmp, not to TMPDIR, because the environment is read only when
    // dir is null.
    const char* chosen = dir != nullptr ? dir : getenv("TMPDIR");
    if (chosen != nullptr) {
        struct stat st;
        if (stat(chosen, &st) != 0) {
            warn(_("cannot stat temporary directory %s"), chosen);
            chosen = nullptr;
        } else if (!S_ISDIR(st.st_mode)) {
            notice(_("%s is not a directory; using default temporary directory"), chosen);
            chosen = nullptr;
        }
    }
    if (chosen == nullptr) chosen = "/var/tmp";
    temp_dir = strdup(chosen);
    if (temp_dir == nullptr) die(_("unable to reallocate buffer"));
    // Thirteen for "/stmAAA" and six random letters, nine for the dot and eight digits, one for
    // the terminator: /var/tmp needs 8 + 23 = 31 bytes.
    name_size = strlen(temp_dir) + 13 + 9 + 1;
    name_buffer = static_cast<char*>(safe_realloc(nullptr, name_size));
    make_file_template();
}

int bump_file_template() {
    // Counts in decimal inside the string, from the last digit leftwards: .00000199 turns two
    // nines to zeros, then raises the 1, giving .00000200.
    char* digit = name_buffer + strlen(name_buffer) - 1;
    int i = 0;
    for (; i < 8; i++, digit--) {
        if (*digit != '9') {
            (*digit)++;
            break;
        }
        *digit = '0';
    }
    struct stat st;
    // Eight carries mean the counter has wrapped to zeros, and a name that exists means someone
    // else uses this series; both call for new random letters. The check is only a first filter,
    // as open_temporary's O_EXCL decides.
    if (i == 8 || lstat(name_buffer, &st) == 0) make_file_template();
    return 0;
}

const char* get_file_template() {
    return name_buffer;
}

// A temporary being created but not yet in a chain, for the signal clean-up.
static char* volatile pending_temporary;

// Blocks every signal that may arrive from outside (faults stay deliverable).
static void block_signals(sigset_t* old) {
    sigset_t set;
    run_end_outside_signals(&set);
    pthread_sigmask(SIG_BLOCK, &set, old);
}

// *path must come from malloc, since it is freed and replaced on a collision. On success
// pending_temporary points at that same string, so the caller must keep it alive until the file is
// recorded elsewhere and the pointer cleared.
int open_temporary(char** path) {
    for (;;) {
        // A signal must not end the run between creating the file and noting it.
        sigset_t old;
        block_signals(&old);
        int fd = open(*path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Unblocking can run a pending handler, so open's errno is kept aside for the tests below.
        int saved = errno;
        if (fd >= 0) pending_temporary = *path;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = saved;
        if (fd >= 0) return fd;
        // Running out of descriptors is left to the caller; other errors, except a taken name, end
        // the run.
        if (errno == EMFILE || errno == ENFILE) return -1;
        if (errno != EEXIST) die(_("can't open %s"), *path);
        bump_file_template();
        char* next = strdup(get_file_template());
        if (next == nullptr) die(_("unable to reallocate buffer"));
        free(*path);
        *path = next;
    }
}

// A private copy of the next temporary name.
static char* next_temporary_name() {
    bump_file_template();
    char* name = strdup(get_file_template());
    if (name == nullptr) die(_("unable to reallocate buffer"));
    return name;
}

stream_t* stream_push_to_temporary(stream_t** head, stream_t* source, int flags) {
    if (flags & 1) {
        // The resident form writes no file: source itself joins the chain and is returned.
        stream_set(source, STREAM_TEMPORARY | STREAM_RESIDENT);
        stream_push_to_chain(head, source);
        return source;
    }
    stream_t* s = stream_new(0);
    if (source != nullptr) {
        stream_set(s, source->width == 4 ? STREAM_WIDE : STREAM_STDIO);
    } else {
        stream_set(s, (flags & 4) ? STREAM_WIDE : STREAM_STDIO);
    }
    s->path = next_temporary_name();
    s->flags |= STREAM_TEMPORARY;
    // The stream is not in the chain yet, so on failure freeing it and its name undoes everything,
    // and source is untouched.
    if (s->ops.open_for_write(s) < 0) {
        free(s->path);
        free(s);
        return nullptr;
    }
    stream_push_to_chain(head, s);
    // Cleared only after the push, so the file is at every moment known to the clean-up through
    // the pointer or the chain. Naming it twice for an instant does no harm.
    pending_temporary = nullptr;
    if (source != nullptr && (source->flags & STREAM_ARRAY) && source->record_count > 0 &&
        stream_copy_array_in_parallel(source, s)) {
        source->owner = nullptr;
    } else if (source != nullptr) {
        if (source->ops.prime(source) != PRIME_LINE) die(_("internal file state corrupted\n"));
        for (;;) {
            // The line is written before the end test, because eos may already be true while the
            // last line is still held. A negative length marks no line.
            if (source->line.length >= 0) s->ops.put_line(s, &source->line);
            if (source->ops.eos(source)) break;
            source->ops.fetch(source);
        }
        source->owner = nullptr;
    }
    if (!(flags & 2)) {
        s->ops.free(s);
        s->ops.close(s);
    }
    return s;
}

static int spare_fd = -1;

// Keeps one descriptor slot occupied, so that release_file_descriptor can later guarantee a slot
// to give back; repeated calls hold just one.
void hold_file_descriptor() {
    if (spare_fd >= 0) return;
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare_fd < 0) die(_("insufficient available file descriptors\n"));
}

void release_file_descriptor() {
    if (spare_fd >= 0) close(spare_fd);
    spare_fd = -1;
}

// ---- the output guard

static char* guard_copy;         // the copy's name
static char* guard_output_path;  // the output file
static volatile sig_atomic_t guard_active;

static void set_output_file(const char* path) {
    guard_output_path = strdup(path);
    if (guard_output_path == nullptr) die(_("unable to reallocate buffer"));
}

// Copies source to the open descriptor out; 0, or -1 with errno set (the failing side
// in *failed: 0 source, 1 destination). Safe to use from a signal handler.
static int copy_contents(int in, int out, int* failed) {
    // Static to keep 64 KiB off a signal handler's stack. guard_output copies before it sets
    // guard_active and run_cleanup copies only when it is set, so a signal in the middle of the
    // first copy does not reuse the buffer.
    static char buf[1 << 16];
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            *failed = 0;
            return -1;
        }
        if (r == 0) return 0;
        ssize_t done = 0;
        while (done < r) {
            // A write may be short: if 4096 of 65536 bytes go out, the next one starts at buf +
            // 4096.
            ssize_t w = write(out, buf + done, size_t(r - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;  // no progress: the loop must not spin
                *failed = 1;
                return -1;
            }
            done += w;
        }
    }
}

void guard_output(sort_t* settings) {
    if (settings->standard_output || settings->output_path == nullptr) return;
    struct stat st;
    // An output that cannot be examined, such as one not yet created, has no content to guard.
    if (stat(settings->output_path, &st) != 0) return;
    stream_t* first = nullptr;
    for (stream_t* s = settings->inputs; s != nullptr; s = s->next) {
        if (s->flags & STREAM_STD) continue;
        // Device and inode also match hard links and other spellings of the path, which comparing
        // names would miss. An empty file has nothing to lose.
        if (s->device == st.st_dev && s->inode == st.st_ino && s->size > 0) {
            first = s;
            break;
        }
    }
    // Standard input redirected from the output file (sort -m -o f < f) must not be read
    // from the file once it is truncated either.
    struct stat in_st;
    bool input_is_output = settings->standard_input && fstat(0, &in_st) == 0 &&
                           S_ISREG(in_st.st_mode) && in_st.st_dev == st.st_dev &&
                           in_st.st_ino == st.st_ino && in_st.st_size > 0;
    if (first == nullptr && !input_is_output) return;
    const char* source = first != nullptr ? first->path : "/dev/stdin";
    char* copy = next_temporary_name();
    int out = open_temporary(&copy);
    if (out < 0) die(_("insufficient available file descriptors\n"));
    guard_copy = copy;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) die(_("can't open %s"), source);
    int failed = 0;
    if (copy_contents(in, out, &failed) != 0) {
        if (failed == 0) die(_("can't read %s"), source);
        die(_("can't write %s"), copy);
    }
    close(in);
    if (close(out) != 0) die(_("can't write %s"), copy);
    // The path must be stored before guard_active is set, because run_cleanup restores to it.
    set_output_file(settings->output_path);
    settings->output_guard = first;
    // The copy is complete: from now on an early end restores the output from it.
    sigset_t old;
    block_signals(&old);
    // Both changes happen under one mask. With both set, a failed restore would still unlink the
    // copy through pending_temporary; with neither, the copy would be left behind.
    guard_active = 1;
    pending_temporary = nullptr;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (input_is_output) {
        // The new descriptor starts at offset 0, so it is moved to where standard input stood: if
        // 100 bytes were already consumed, reading resumes at byte 100 of the copy.
        off_t at = lseek(0, 0, SEEK_CUR);
        int c = open(copy, O_RDONLY | O_CLOEXEC);
        if (c < 0 || (at > 0 && lseek(c, at, SEEK_SET) < 0) || dup2(c, 0) < 0)
            die(_("can't open %s"), copy);
        close(c);
    }
    // Every input naming the output reads the copy, not the file about to be truncated.
    for (stream_t* s = first; s != nullptr; s = s->next) {
        if (s->flags & STREAM_STD) continue;
        if (s->device == st.st_dev && s->inode == st.st_ino) {
            free(s->path);
            s->path = strdup(copy);
            if (s->path == nullptr) die(_("unable to reallocate buffer"));
        }
    }
}

void remove_output_guard(sort_t* settings) {
    if (!guard_active) return;
    sigset_t old;
    // Masked so that no signal sees the guard down with the copy still there. Once the flag is
    // clear, a later clean-up leaves the finished output alone.
    block_signals(&old);
    guard_active = 0;
    if (unlink(guard_copy) != 0) warn(_("unable to unlink %s"), guard_copy);
    settings->output_guard = nullptr;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// ---- clean-up at exit

static stream_t** cleanup_chain;
static stream_t** input_chain;
static volatile sig_atomic_t cleanup_done;
// The output may have been truncated: set just before it is opened, so that a signal
// arriving in between restores it; cleared again when the open failed.
static volatile sig_atomic_t output_truncated;

void set_cleanup_chain(stream_t** chain) {
    // Keeps the address of the head, not the head, so streams pushed later are found too.
    cleanup_chain = chain;
}

void set_input_chain(stream_t** chain) {
    input_chain = chain;
}

void note_output_opening(bool opened) {
    output_truncated = opened ? 1 : 0;
}

void say(const char* const* parts, size_t count) {
    const char* name = command::name();
    (void)!write(STDERR_FILENO, name, strlen(name));
    (void)!write(STDERR_FILENO, ": ", 2);
    for (size_t i = 0; i < count; i++)
        if (parts[i] != nullptr) (void)!write(STDERR_FILENO, parts[i], strlen(parts[i]));
}

// Everything here is safe in a signal handler: descriptors, copies and unlink only.
static void run_cleanup() {
    // Set before any work, so a second entry, by exit after a signal for instance, does nothing.
    if (cleanup_done) return;
    cleanup_done = 1;
    if (guard_active) {
        guard_active = 0;
        bool restored = true;
        // If the output was never opened for writing it still has its content, and only the copy
        // goes.
        if (output_truncated) {
            int in = open(guard_copy, O_RDONLY | O_CLOEXEC);
            int out = in < 0
                          ? -1
                          : open(guard_output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            int failed = 0;
            restored = in >= 0 && out >= 0 && copy_contents(in, out, &failed) == 0;
            // A write error may surface only at close, so a failed close counts as a failed
            // restore and keeps the copy.
            if (out >= 0 && close(out) != 0) restored = false;
            if (in >= 0) close(in);
        }
        if (restored) {
            unlink(guard_copy);
        } else {
            // The copy is now the only full version of the old content, so it stays and the user
            // is told its name.
            const char* parts[] = {"can't restore ", guard_output_path,
                                   "; its former content is in ", guard_copy, "\n"};
            say(parts, 5);
        }
    }
    if (pending_temporary != nullptr) unlink(pending_temporary);
    if (cleanup_chain != nullptr) {
        for (stream_t* s = *cleanup_chain; s != nullptr; s = s->next) {
            if ((s->flags & STREAM_TEMPORARY) && !(s->flags & STREAM_STD) &&
                !(s->flags & STREAM_ARRAY) && s->path != nullptr)
                unlink(s->path);
        }
    }
}

void cleanup_now() {
    run_cleanup();
}

void atexit_handler() {
    sigset_t old;
    // The old mask is not put back, since the process is ending.
    block_signals(&old);
    run_end_claim();
    run_cleanup();
}

const char* mapped_path_of(const void* address) {
    const char* a = static_cast<const char*>(address);
    for (stream_t** chain : {input_chain, cleanup_chain}) {
        if (chain == nullptr) continue;
        for (const stream_t* s = *chain; s != nullptr; s = s->next) {
            if (!(s->flags & STREAM_MMAP) || s->buffer == nullptr) continue;
            size_t page = 4096;
            // Rounded up to whole pages, as a mapping covers them: a buffer of 5000 bytes spans
            // 8192.
            size_t span = (s->buffer_length + page - 1) / page * page;
            if (a >= s->buffer && a < s->buffer + span) return s->path;
        }
    }
    return nullptr;
}
