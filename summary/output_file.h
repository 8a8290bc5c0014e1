// Writing an output file so that readers see all of it or nothing.
#ifndef VQMETER_SUMMARY_OUTPUT_FILE_H
#define VQMETER_SUMMARY_OUTPUT_FILE_H

#include <string>

// Writes `contents` to a temporary file beside `path` and renames it over
// `path` only once every byte is on disk; on any failure the temporary file is
// removed, `path` is left as it was, and `message` names the file and reason.
bool write_file_whole(const std::string &path, const std::string &contents, std::string *message);

#endif
