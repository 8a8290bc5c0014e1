// Writes the bash completion of the tools (completions/vqmeter.bash.in) with
// the names of the pixel formats vqmeter-score reads filled in from lib/'s
// table, so that what the completion offers is what the build's tools accept.
// Usage: pix_fmt_names TEMPLATE OUTPUT
#include <vqmeter/pixel_format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: pix_fmt_names TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cerr << "pix_fmt_names: cannot read " << argv[1] << '\n';
        return 1;
    }
    std::size_t count = 0;
    const vqmeter::pixel_format *formats = vqmeter::pixel_formats(&count);
    std::string names;
    for (std::size_t i = 0; i < count; ++i)
        if (formats[i].scored)
            names += std::string(names.empty() ? "" : " ") + formats[i].name;

    const std::string placeholder = "@VQMETER_SCORED_PIX_FMTS@";
    std::string script = text.str();
    const std::size_t at = script.find(placeholder);
    if (at == std::string::npos) {
        std::cerr << "pix_fmt_names: " << argv[1] << " has no " << placeholder << '\n';
        return 1;
    }
    script.replace(at, placeholder.size(), names);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << script;
    out.close();
    if (!out) {
        std::cerr << "pix_fmt_names: cannot write " << argv[2] << '\n';
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
