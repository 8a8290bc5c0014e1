#include "content_gate.h"

bool content_passes(const vqmeter::pixel_format &format, int width, int height,
                    const vqmeter::content_source &first_frames, std::string *why) {
    if (first_frames.size == 0)
        return true;
    const vqmeter::content_verdict verdict =
        vqmeter::check_content(first_frames, format, width, height);
    if (verdict.fit != vqmeter::content_does_not_fit)
        return true;
    // The verdict names the reading it refuses and, when one is, the better one.
    *why = verdict.why + " (--no-content-check scores it anyway)";
    return false;
}
