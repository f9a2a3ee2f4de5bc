// Temporary files, the spare descriptor, the output guard and the exit clean-up.
#pragma once

#include "sort/stream.h"

// Chooses the temporary directory (dir, else TMPDIR, else /var/tmp) and a first name.
void set_file_template(const char* dir);
// Moves to the next temporary name; 0.
int bump_file_template();
// The current temporary name.
const char* get_file_template();
// Creates the file named *path (or the next free name, updating *path) exclusively,
// mode 0600, never through a symbolic link. The descriptor, or -1 when none is free.
int open_temporary(char** path);

// A new run in the chain: the resident form (flags 1) or a temporary file written from
// source (or empty, kept open with flags 2; wide with flags 4). None when no descriptor.
stream_t* stream_push_to_temporary(stream_t** head, stream_t* source, int flags);

void hold_file_descriptor();
void release_file_descriptor();

// The output guard: the input that is also the output reads a copy of it. Removes the
// copy after a successful merge.
void remove_output_guard(sort_t* settings);
// Sets up the guard when the output is one of the inputs (same device and inode).
void guard_output(sort_t* settings);

// The chain whose temporaries the exit clean-up removes.
void set_cleanup_chain(stream_t** chain);
// The chain of inputs, whose mappings a fault may name.
void set_input_chain(stream_t** chain);
// The output file is about to be opened (true, it may be truncated from now on), or its
// open failed (false, it is as it was).
void note_output_opening(bool opened);
// Restores a guarded output and removes the temporaries, once per process.
void atexit_handler();
// The same clean-up, from a signal handler.
void cleanup_now();
// The name of the mapped input or run holding address, or none.
const char* mapped_path_of(const void* address);
// Writes the program's name, ": " and the parts to standard error, safely in a signal
// handler.
void say(const char* const* parts, size_t count);
// Installs the handlers of the signals that end the process, except those inherited as
// ignored; false when that fails (signal named in *which).
bool install_signal_handlers(const char** which);
