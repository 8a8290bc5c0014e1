// No input of a run may be one of the files the run writes in OUTDIR: those
// are replaced whole, so a slip in a manifest would destroy the input. Inputs
// are compared with the outputs by what they are, not by how they are named:
// an existing file by its device and inode (whatever path, link or bytes name
// it), a file not made yet by the directory it would be made in (again by
// identity) and its name.
#ifndef VQMETER_BATCH_INPUT_GUARD_H
#define VQMETER_BATCH_INPUT_GUARD_H

#include <string>
#include <vector>

// The files the run writes in OUTDIR for these labels, and for the run.
std::vector<std::string> output_names(const std::vector<std::string> &labels);

// An input (a path, relative to the current directory or absolute) that is
// one of `outputs` in `outdir`: false, with that output's path in `clash`.
bool inputs_clear_of_outputs(const std::vector<std::string> &inputs, const std::string &outdir,
                             const std::vector<std::string> &outputs, std::string *clash);

#endif
