// Start-up, option parsing and the run driver of sort.
#include "sort/options.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/command/command.h"
#include "sort/check.h"
#include "sort/field.h"
#include "sort/internal_sort.h"
#include "sort/memory.h"
#include "sort/merge.h"
#include "sort/message.h"
#include "sort/option_scan.h"
#include "sort/stream.h"
#include "sort/tempfile.h"

// A standard descriptor that came closed gets /dev/null opened the other way round,
// so that no file the run opens lands there and its use fails as on a closed one.
static void occupy_closed_standard_descriptors() {
    // open returns the lowest free descriptor, so going upwards from 0 makes the new one land on
    // the gap being filled; one that lands elsewhere is closed again.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got >= 0 && got != fd) close(got);
    }
}

void initialize_pre(sort_t* settings) {
    occupy_closed_standard_descriptors();
    command::set_name("sort");  // every message says "sort", whatever the program's file is called
    memset(settings, 0, sizeof *settings);
    setlocale(LC_ALL, "");
    textdomain("QRVX_OST_OSCMD");
    const char* collate = setlocale(LC_COLLATE, nullptr);
    settings->c_collation = collate != nullptr && strcmp(collate, "C") == 0;
    settings->single_byte = MB_CUR_MAX == 1;
    srand(0xCE3972C9u);
    memory_initialize();
    if (atexit(atexit_handler) != 0) warn(_("atexit() handler installation failed"));
    const char* which = nullptr;
    if (!install_signal_handlers(&which)) die(_("can't set signal handler for %s"), which);
}

// Skips an ignored -y option (and its numeric argument) at the scanner's position.
static void skip_y(int argc, char** argv) {
    // Works only between arguments, where the position is 0. "-y10" is passed as one word and "-y
    // 10" as two, but in "-y 10k" the second word is not all digits and stays as an operand.
    while (scan.next == 0 && scan.index < argc && strncmp(argv[scan.index], "-y", 2) == 0) {
        bool alone = strcmp(argv[scan.index], "-y") == 0;
        scan.index++;
        if (alone && scan.index < argc) {
            const char* a = argv[scan.index];
            if (a[strspn(a, "0123456789")] == 0) scan.index++;
        }
    }
}

// Applies -d -f -i -r (bits) or -n (type) to the keys defined so far without modifiers.
static void reach_keys(sort_t* settings, uint32_t bits, bool numeric) {
    for (field_t* k = settings->keys; k != nullptr; k = k->next) {
        // A key marked FIELD_OWN keeps its own modifiers, whatever global options follow it.
        if (k->options & FIELD_OWN) continue;
        k->options |= bits;
        if (numeric) k->type = FIELD_NUMERIC;
    }
}

// The result is 0 for an empty argument, the same value as when no -t was given. In a single-byte
// locale the byte goes into the top 8 bits, so ':' (0x3A) becomes 0x3A000000; otherwise the value
// is the wide character, or the plain first byte if the argument does not start with a valid
// multibyte character.
static uint32_t separator_of(const sort_t* settings, const char* arg) {
    if (arg[0] == 0) return 0;
    if (settings->single_byte) return uint32_t((unsigned char)arg[0]) << 24;
    wchar_t w;
    // Resets the conversion state that mbtowc keeps between calls.
    mbtowc(nullptr, nullptr, 0);
    if (mbtowc(&w, arg, MB_CUR_MAX) <= 0) return (unsigned char)arg[0];
    return uint32_t(w);
}

// Takes the operand at the scanner's position (or, after "--", all that follow); false
// when the command line has ended.
static bool take_operands(sort_t* settings, int argc, char** argv) {
    // scan_getopt returns -1 both at an operand and after passing "--", so the word before the
    // index tells the two apart. After "--", words such as -r or +1 are file names, and only "-"
    // keeps its special meaning.
    if (scan.index > 1 && strcmp(argv[scan.index - 1], "--") == 0 && scan.next == 0) {
        for (int i = scan.index; i < argc; i++) {
            if (strcmp(argv[i], "-") == 0)
                settings->standard_input = true;
            else
                stream_add_file_to_chain(settings, argv[i]);
        }
        return false;
    }
    if (scan.index >= argc) return false;
    const char* a = argv[scan.index];
    if (strcmp(a, "-") == 0) {
        settings->standard_input = true;
        scan.index++;
    } else if (a[0] == '+') {
        // A result of 0 means that the word is no key, and it becomes a file name. Otherwise the
        // index is not moved here, so the parser must have moved it, or the loop in options would
        // meet the same word again.
        if (field_parse_obsolete(settings, argc, argv) == 0) {
            stream_add_file_to_chain(settings, a);
            scan.index++;
        }
    } else {
        stream_add_file_to_chain(settings, a);
        scan.index++;
    }
    return true;
}

// Applies one option letter (its argument in the scanner).
static void apply_option(sort_t* settings, int c) {
    switch (c) {
        case 'c':
            settings->check = true;
            break;
        case 'm':
            settings->merge_only = true;
            break;
        case 'u':
            settings->unique = true;
            break;
        case 'o':
            settings->output_path = scan.arg;
            break;
        case 'T':
            settings->temporary_directory = scan.arg;
            break;
        case 'S':
            settings->memory_size = strtomem(scan.arg);
            break;
        case 'z':
            // The argument is taken by the scanner and ignored.
            break;
        case 'k':
            field_parse_keydef(settings, scan.arg);
            break;
        case 't':
            settings->field_separator = separator_of(settings, scan.arg);
            break;
        case 'd':
            settings->global_options |= FIELD_DICTIONARY;
            reach_keys(settings, FIELD_DICTIONARY, false);
            break;
        case 'f':
            settings->global_options |= FIELD_FOLD;
            reach_keys(settings, FIELD_FOLD, false);
            break;
        case 'i':
            settings->global_options |= FIELD_IGNORE;
            reach_keys(settings, FIELD_IGNORE, false);
            break;
        case 'r':
            settings->global_options |= FIELD_REVERSE;
            reach_keys(settings, FIELD_REVERSE, false);
            break;
        case 'b':
            // Changes the global options only; keys already in the list are not touched here.
            settings->global_options |= FIELD_BLANK_START | FIELD_BLANK_END;
            break;
        case 'n':
            settings->global_type = FIELD_NUMERIC;
            reach_keys(settings, 0, true);
            break;
        case 'M':
            settings->global_type = FIELD_MONTH;
            // Order matters: -b before -M loses its FIELD_BLANK_START bit, while -b after -M sets
            // it again.
            settings->global_options &= ~FIELD_BLANK_START;
            break;
        default:
            // Reached by '?' from the scanner, and by the digits, which optstring accepts but no
            // case handles.
            usage();
    }
}

// The defaults that the command line left: standard input and output, the whole-line key.
static void complete_options(sort_t* settings) {
    if (settings->inputs == nullptr && !settings->standard_input) settings->standard_input = true;
    if (settings->output_path == nullptr) settings->standard_output = true;
    if (settings->keys == nullptr) {
        // Cleared before the default key is parsed, so that leading blanks count as part of the
        // whole-line key.
        settings->global_options &= ~FIELD_BLANK_START;
        field_parse_keydef(settings, "1");
        // One separator, type or remaining global option is enough to leave plain false; -r alone
        // does so through FIELD_REVERSE.
        if (settings->field_separator == 0 && settings->global_type == 0 &&
            settings->global_options == 0)
            settings->plain = true;
    }
}

void options(sort_t* settings, int argc, char** argv) {
    scan_reset();
    static const char optstring[] = "cmuo:T:z:dfiMnrbt:k:S:0123456789";
    for (;;) {
        // Must run before each scan, because 'y' is not in optstring and scan_getopt would report
        // it as illegal. Since operands are consumed one at a time and scanning then resumes,
        // options may also follow file names, as in "file -r".
        skip_y(argc, argv);
        int c = scan_getopt(argc, argv, optstring, false);
        if (c != -1) {
            apply_option(settings, c);
        } else if (!take_operands(settings, argc, argv)) {
            break;
        }
    }
    complete_options(settings);
}

// Whether the keys are one text key over the whole line, copied unchanged.
static bool keys_are_whole_lines(const sort_t* settings) {
    const field_t* k = settings->keys;
    if (!settings->single_byte || !settings->c_collation) return false;
    if (k == nullptr || k->next != nullptr) return false;
    // FIELD_OWN is masked out because it changes no bytes of the key; another option bit, such as
    // FIELD_REVERSE, rules the shortcut out.
    return k->type == FIELD_TEXT && (k->options & ~FIELD_OWN) == 0 && k->start_field == 0 &&
           k->start_offset == 0 && k->end_field == -1;
}

// Whether wide keys should end with the line's transform: when most lines' keys tie (a
// month key has thirteen values), the line decides their order, and then its transform
// is better built with the key, by the workers, than computed and kept per line by each
// comparison. Other keys tie seldom, and the transform would only cost. Under -u and -c
// equal keys mean duplicates, and a global -r reverses the line comparison alone: those
// compare lines as they come.
static bool line_decides_ties(const sort_t* settings) {
    if (settings->single_byte || settings->plain || settings->unique || settings->check ||
        (settings->global_options & FIELD_REVERSE))
        return false;
    for (const field_t* k = settings->keys; k != nullptr; k = k->next)
        if (k->type == FIELD_MONTH) return true;
    return false;
}

void initialize_post(sort_t* settings) {
    set_file_template(settings->temporary_directory);
    field_initialize(settings);
    settings->line_conversion = settings->single_byte ? field_convert : field_convert_wide;
    field_choose_conversions(settings);
    field_set_wide_prefix(settings->plain && !settings->single_byte);
    settings->line_in_key = line_decides_ties(settings);
    field_set_line_in_key(settings->line_in_key);
    settings->key_is_line = keys_are_whole_lines(settings);
    if (settings->key_is_line) settings->line_conversion = field_convert_line;
    if (settings->key_is_line)
        stream_set_unique_compare(collated_line);
    else
        stream_set_unique_compare(settings->single_byte ? collated : collated_wide);
    bool utf8 = !settings->single_byte && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    stream_set_utf8(utf8);
    stream_set_utf8_output(utf8);
    stream_stat_chain(settings->inputs);
    set_input_chain(&settings->inputs);
    guard_output(settings);
    if (settings->standard_input) {
        stream_t* s = stream_new(settings->single_byte ? STREAM_STDIO : STREAM_WIDE);
        s->flags |= STREAM_STD;
        s->path = strdup("STDIN");
        s->fd = -1;
        stream_push_to_chain(&settings->inputs, s);
    }
}

int sort_main(int argc, char** argv) {
    // Static, so the input chain whose address initialize_post hands out still exists when the
    // exit handler runs after the return.
    static sort_t settings;
    initialize_pre(&settings);
    options(&settings, argc, argv);
    initialize_post(&settings);
    // No branch skips the sort after a check, so check_if_sorted has to end the process itself.
    if (settings.check) check_if_sorted(&settings);
    if (!settings.merge_only) internal_sort(&settings);
    // Runs in both modes: after internal_sort, or with -m directly on the inputs.
    merge(&settings);
    return 0;
}
