// Whether an output would land on one of a run's inputs: the same file, by
// device and inode (links followed), whatever path, link, device or pipe
// leads to it. Opening an output empties it, so a slip in a script that names
// an input as the output must be refused before anything is written.
#ifndef VQMETER_FILE_IDENTITY_H
#define VQMETER_FILE_IDENTITY_H

namespace vqmeter {

// True when `path` names the same file as one of the `count` open descriptors
// `fds`, or when `path` exists but what it names cannot be found out (or an
// input's identity cannot be read): such a case is refused rather than
// guessed about. A path that does not exist names no input.
bool path_names_an_open_file(const char *path, const int *fds, int count);

// The same for an open descriptor, such as standard output.
bool descriptor_is_an_open_file(int fd, const int *fds, int count);

} // namespace vqmeter

#endif
