#include "content_gate.h"

#include <vqmeter/content_check.h>

#include <cstdint>

bool content_passes(const vqmeter::pixel_format &format, int width, int height,
                    const unsigned char *frames, std::size_t count, std::string *why) {
    std::uint64_t frame_bytes = 0;
    if (count == 0 || !vqmeter::frame_bytes(format, width, height, &frame_bytes))
        return true;
    vqmeter::content_source source;
    source.prefix = frames;
    source.prefix_size = static_cast<std::size_t>(frame_bytes) * count;
    source.size = source.prefix_size;
    const vqmeter::content_verdict verdict = vqmeter::check_content(source, format, width, height);
    if (verdict.fit != vqmeter::content_does_not_fit)
        return true;
    // The verdict names the reading it refuses and, when one is, the better one.
    *why = verdict.why + " (--no-content-check scores it anyway)";
    return false;
}
