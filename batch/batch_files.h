// The batch's files: every file-system call it makes is in batch_files.cpp.
// What the batch writes goes to a new file under a temporary name and is then
// renamed into place, so no existing file is ever opened for writing and a
// symbolic link planted in OUTDIR is replaced, never followed.
#ifndef VQMETER_BATCH_FILES_H
#define VQMETER_BATCH_FILES_H

#include <string>
#include <vector>

// Reads all of `path`, which may be a pipe or a device.
bool read_whole_file(const std::string &path, std::string *text, int *error);

// Line `index` (0-based) of the file, without its line end, read through a
// mapping so that a job finds its row among a million quickly.
bool read_line_of_file(const std::string &path, long long index, std::string *line, int *error);

// Creates `contents` as the new file `path` (which must not exist yet),
// checking that every byte was written and the file closed without error.
bool write_new_file(const std::string &path, const std::string &contents, int *error);

bool rename_path(const std::string &from, const std::string &to, int *error);

// Removes a file, if there is one (a missing file is no failure).
bool remove_file(const std::string &path, int *error);

// A directory, or a link to one.
bool is_directory(const std::string &path);

// A directory itself, not a link to one.
bool is_real_directory(const std::string &path);

// Follows symbolic links; `size` of a regular file, else a reason why not
// ("is a directory", "cannot be examined: ...").
bool regular_file_size(const std::string &path, long long *size, std::string *problem);

// A regular file with no other name: not a link, not hard-linked elsewhere.
bool is_lone_regular_file(const std::string &path);

// The current directory, with every link resolved.
bool current_directory(std::string *path, int *error);

bool is_terminal(int fd);

// mkdir -p.
bool make_directories(const std::string &path, int *error);

bool exists_or_is_link(const std::string &path);

// The path with every symbolic link and . and .. resolved.
bool absolute_path(const std::string &path, std::string *out, int *error);

// A file's identity: the device it is on and its inode number.
struct file_id {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};
bool operator==(const file_id &a, const file_id &b);

// What `path` names once its symbolic links are followed: an existing file
// (`exists`, with its identity), or a name that does not exist yet: then the
// directory it would be made in (`parent`, by identity) and its last
// component (`name`). False when even that cannot be told.
struct path_target {
    bool exists = false;
    file_id id;
    file_id parent;
    std::string name;
};
bool find_path_target(const std::string &path, path_target *target);

// The identity of the directory entry `path` itself (a link is not followed).
bool entry_identity(const std::string &path, file_id *id);

// Every name in the directory but . and ..
bool list_directory(const std::string &dir, std::vector<std::string> *names, int *error);

// A new directory `dir`/.vqmeter-batch.XXXXXX, its path in `path`.
bool make_temporary_directory(const std::string &dir, std::string *path, int *error);

// Removes the directory and everything in it (links are removed, never
// followed).
void remove_tree(const std::string &path);

// Removes every directory .vqmeter-batch.XXXXXX in `dir`: the temporary
// directories of runs that were killed. Only a run that holds the lock may.
void remove_stale_temporaries(const std::string &dir);

// The lock on OUTDIR, held by an open descriptor of `dir`/.vqmeter-batch.lock
// that the run's processes inherit: it lasts while any of them, GNU parallel
// and the row jobs included, is alive. A lock file that is a symbolic link is
// never followed.
enum lock_result { lock_taken, lock_busy, lock_failed };
lock_result lock_directory(const std::string &dir, int *fd, std::string *error);
void release_directory_lock(const std::string &dir, int fd);

#endif
