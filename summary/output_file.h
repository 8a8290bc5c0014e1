// Where the files the tool writes go, and how, so that no run destroys a file:
// every POSIX call the summariser makes is in output_file.cpp.
#ifndef VQMETER_SUMMARY_OUTPUT_FILE_H
#define VQMETER_SUMMARY_OUTPUT_FILE_H

#include <cstdio>
#include <string>

// The device and inode of a file, and whether it is a character device (a
// terminal, /dev/null), which holds nothing that writing to it could destroy.
struct file_identity {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool character_device = false;
    // A regular file can be read twice; its size and modification time tell
    // whether it changed in between.
    bool regular = false;
    long long size = 0;
    long long modified_ns = 0;
};

bool same_file(const file_identity &a, const file_identity &b);

// The same regular file, neither resized nor modified since `a` was taken.
bool same_unchanged_file(const file_identity &a, const file_identity &b);

file_identity identity_of_stream(std::FILE *stream);

// How an output reaches its file:
// - replace: written to a short-named temporary file in the target's
//   directory and renamed over the target (a regular file or a missing path),
//   with the mode and owner of the file it replaces;
// - in_place: written into the file as it is, once every other output has
//   succeeded (a regular file with other hard links, which a rename would
//   split from them);
// - stream: opened and written as it is (a pipe, FIFO, device or socket);
// - standard_output: the same file as standard output, written there.
enum output_way { output_replace, output_in_place, output_stream, output_standard_output };

struct output_file {
    std::string path;   // as given
    std::string target; // after following symbolic links
    output_way way = output_replace;
    file_identity identity; // of the existing target, if any
    bool exists = false;
    unsigned long mode = 0; // permission bits, owner and group of the existing target
    unsigned long owner = 0;
    unsigned long group = 0;
    int fd = -1;
    std::string temporary; // output_replace: the temporary file, once created
};

// Follows `path`'s symbolic links and decides how to write it. Fails, naming
// the path, for a directory or a target that cannot be examined.
bool plan_output(const std::string &path, const file_identity &standard_output, output_file *out,
                 std::string *message);

// First step: a replaced file is written whole to its temporary file; a
// stream is opened and written. Nothing existing is changed yet.
bool prepare_output(output_file *out, const std::string &contents, std::string *message);

// Last step, once every output has been prepared and standard output written:
// the temporary file is renamed over the target, or the contents are written
// into a hard-linked file.
bool commit_output(output_file *out, const std::string &contents, std::string *message);

// Removes the temporary file of an output that is not to be committed.
void abandon_output(output_file *out);

// Standard output's identity, and a write of everything to it.
file_identity identity_of_standard_output();
bool write_standard_output(const std::string &contents, std::string *message);

// A temporary file that no name reaches (created and at once unlinked) in
// $TMPDIR, or /tmp when TMPDIR is unset or empty; `directory` says which.
// Null with errno set when it cannot be made.
std::FILE *unnamed_temporary_file(std::string *directory);

// A broken pipe is then a write error to report, not a signal that ends the run.
void ignore_broken_pipes();

#endif
