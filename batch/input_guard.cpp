/*
 * Names the files a run writes in OUTDIR and checks that no input is one of them. output_names
 * pairs each label with every per-label suffix and adds the run-wide names.
 * inputs_clear_of_outputs lists OUTDIR once and maps each output entry present now by its
 * identity. It then resolves every input with find_path_target and compares either the input's
 * identity or, for an input not yet made, its parent directory's identity and its last name.
 */
#include "input_guard.h"
#include "batch_files.h"

#include <unordered_map>
#include <unordered_set>

namespace {

const char *const label_suffixes[] = {".psnr",   ".json",   ".probe",
                                      ".decode", ".failed", ".meta.json"};
const char *const run_outputs[] = {"joblog",       "joblog.rows",        "summary.txt",
                                   "summary.json", "summary.csv",        "frames.csv",
                                   "plot.svg",     ".vqmeter-batch.lock"};

// Multiplying the inode before the xor keeps swapped pairs apart: inode 1 with device 2 gives
// 1000001, and inode 2 with device 1 gives 2000007, before hashing.
struct id_hash {
    std::size_t operator()(const file_id &id) const {
        return std::hash<unsigned long long>()(id.inode * 1000003ULL ^ id.device);
    }
};

} // namespace

std::vector<std::string> output_names(const std::vector<std::string> &labels) {
    std::vector<std::string> names;
    for (const std::string &label : labels)
        for (const char *suffix : label_suffixes)
            names.push_back(label + suffix);
    for (const char *name : run_outputs)
        names.emplace_back(name);
    return names;
}

bool inputs_clear_of_outputs(const std::vector<std::string> &inputs, const std::string &outdir,
                             const std::vector<std::string> &outputs, std::string *clash) {
    const std::unordered_set<std::string> wanted(outputs.begin(), outputs.end());
    // The outputs that exist now, by identity. A link among them is itself
    // replaced, not what it points to, so it is the entry that counts.
    std::unordered_map<file_id, std::string, id_hash> existing;
    std::vector<std::string> entries;
    int error = 0;
    list_directory(outdir, &entries, &error);
    for (const std::string &name : entries) {
        file_id id;
        if (wanted.count(name) != 0 &&
            entry_identity(std::string(outdir).append("/").append(name), &id))
            existing[id] = name;
    }
    path_target directory;
    const bool directory_known = find_path_target(outdir, &directory) && directory.exists;
    for (const std::string &input : inputs) {
        path_target target;
        // Empty inputs and paths that cannot be resolved are passed over, not reported.
        if (input.empty() || !find_path_target(input, &target))
            continue;
        if (target.exists) {
            const auto found = existing.find(target.id);
            if (found == existing.end())
                continue;
            *clash = outdir + "/" + found->second;
            return false;
        }
        // When OUTDIR cannot be resolved this check is skipped, so only identity matches can
        // clash.
        if (directory_known && target.parent == directory.id && wanted.count(target.name) != 0) {
            *clash = outdir + "/" + target.name;
            return false;
        }
    }
    return true;
}
