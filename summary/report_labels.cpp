/*
 * Derives short labels for report files. default_labels drops the leading directories all paths
 * share and the trailing name pieces all share, and numbers repeated paths. report_labels runs it
 * separately over single-sequence files (by path) and over unlabelled multi-sequence files (by
 * sequence name), uses given labels where present, then numbers any labels still repeated.
 */
#include "report_labels.h"

#include <algorithm>
#include <cstddef>

namespace {

// "a/b/c.psnr" gives "a/", "b/", "c.psnr"; a path with no slash gives one part.
std::vector<std::string> split_directories(const std::string &path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash + 1 - start)); // keeps its '/'
    parts.push_back(path.substr(start));
    return parts;
}

bool is_separator(char c) {
    return c == '.' || c == '_' || c == '-' || c == '/' || c == ' ';
}

// Pieces that each begin at a separator: "x264_crf28.psnr" is "x264",
// "_crf28", ".psnr".
std::vector<std::string> pieces_of(const std::string &name) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= name.size(); ++i) {
        // A run of separators stays in one piece: "a__b" gives "a" and "__b".
        if (i == name.size() || (is_separator(name[i]) && !is_separator(name[i - 1]))) {
            pieces.push_back(name.substr(start, i - start));
            start = i;
        }
    }
    return pieces;
}

std::string joined(const std::vector<std::string> &parts, std::size_t first, std::size_t end) {
    std::string out;
    for (std::size_t i = first; i < end; ++i)
        out += parts[i];
    return out;
}

} // namespace

std::vector<std::string> default_labels(const std::vector<std::string> &files) {
    const std::size_t n = files.size();
    if (n == 0)
        return {};
    std::vector<std::vector<std::string>> directories(n);
    std::size_t shortest = SIZE_MAX;
    for (std::size_t i = 0; i < n; ++i) {
        directories[i] = split_directories(files[i]);
        shortest = std::min(shortest, directories[i].size());
    }
    // Directories shared by all, never the file name itself.
    std::size_t common = 0;
    // common stops one short of the shortest path, so the file name always remains.
    while (n > 0 && common + 1 < shortest) {
        bool same = true;
        for (std::size_t i = 1; i < n; ++i)
            same = same && directories[i][common] == directories[0][common];
        if (!same)
            break;
        ++common;
    }
    std::vector<std::vector<std::string>> pieces(n);
    std::size_t fewest = SIZE_MAX;
    for (std::size_t i = 0; i < n; ++i) {
        pieces[i] = pieces_of(joined(directories[i], common, directories[i].size()));
        fewest = std::min(fewest, pieces[i].size());
    }
    // Trailing pieces shared by all, leaving at least one; of a single
    // report only its extension.
    std::size_t trailing = 0;
    if (n == 1) {
        // A lone report drops only a trailing piece that starts with '.', and only if another
        // piece remains.
        trailing = fewest > 1 && pieces[0].back()[0] == '.' ? 1 : 0;
    } else {
        // "run/x264_crf28.psnr" and "run/x264_crf32.psnr" drop "run/", then ".psnr", leaving
        // "x264_crf28" and "x264_crf32".
        while (trailing + 1 < fewest) {
            bool same = true;
            for (std::size_t i = 1; i < n; ++i)
                same = same && pieces[i][pieces[i].size() - 1 - trailing] ==
                                   pieces[0][pieces[0].size() - 1 - trailing];
            if (!same)
                break;
            ++trailing;
        }
    }
    std::vector<std::string> labels(n);
    for (std::size_t i = 0; i < n; ++i) {
        labels[i] = joined(pieces[i], 0, pieces[i].size() - trailing);
        // An empty label falls back to the whole path.
        if (labels[i].empty())
            labels[i] = files[i];
        // Identical paths: the second gets " (2)", the third " (3)".
        std::size_t earlier = 0;
        for (std::size_t k = 0; k < i; ++k)
            earlier += files[k] == files[i] ? 1 : 0;
        if (earlier > 0)
            labels[i] += " (" + std::to_string(earlier + 1) + ")";
    }
    return labels;
}

namespace {

// A label given twice would make LABEL=VALUE options ambiguous and two
// legend entries read the same: later ones are numbered.
void make_unique(std::vector<std::string> *labels) {
    // Each label is compared with those before it, and n rises until none equals it: "a", "a", "a
    // (2)" become "a", "a (2)", "a (2) (2)".
    for (std::size_t i = 0; i < labels->size(); ++i) {
        const std::string base = (*labels)[i];
        for (int n = 2;
             std::count(labels->begin(), labels->begin() + static_cast<long>(i), (*labels)[i]) > 0;
             ++n)
            (*labels)[i] = base + " (" + std::to_string(n) + ")";
    }
}

} // namespace

// Single-sequence files go into paths even when labelled, so they shape how the others shorten.
// The second loop walks the files in the same order, consuming by_path and by_name through the two
// counters. A labelled file with several sequences gets "label#1", "label#2"; a file with no
// sequences adds no label.
std::vector<std::string> report_labels(const std::vector<labelled_file> &files) {
    std::vector<std::string> paths, names;
    for (const labelled_file &f : files) {
        if (f.sequences.size() == 1)
            paths.push_back(f.path);
        else if (f.given.empty())
            names.insert(names.end(), f.sequences.begin(), f.sequences.end());
    }
    const std::vector<std::string> by_path = default_labels(paths);
    const std::vector<std::string> by_name = default_labels(names);
    std::size_t next_path = 0, next_name = 0;
    std::vector<std::string> labels;
    for (const labelled_file &f : files) {
        if (f.sequences.size() == 1) {
            const std::string &path_label = by_path[next_path++];
            labels.push_back(f.given.empty() ? path_label : f.given);
            continue;
        }
        for (std::size_t s = 0; s < f.sequences.size(); ++s)
            labels.push_back(f.given.empty() ? by_name[next_name++]
                                             : f.given + "#" + std::to_string(s + 1));
    }
    make_unique(&labels);
    return labels;
}
