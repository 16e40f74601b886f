#include "core/mccp.h"

#include <zlib.h>

namespace {

// A small window and little memory per stream: a talker's lines are short and
// a thousand users must not cost a quarter of a gigabyte. Any inflater reads it.
constexpr int windowBits = 12;
constexpr int memoryLevel = 5;

} // namespace

Deflater::Deflater() : stream(std::make_unique<z_stream_s>()) {
    open = deflateInit2(stream.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, memoryLevel,
                        Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
    if (open) deflateEnd(stream.get());
}

std::string Deflater::run(std::string_view bytes, int flush) {
    std::string out;
    if (!open) return out;
    z_stream& z = *stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buffer[4096];
    int result = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = deflate(&z, flush);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    return out;
}

std::string Deflater::compress(std::string_view bytes) {
    return run(bytes, Z_SYNC_FLUSH);
}

std::string Deflater::finish() {
    std::string out = run({}, Z_FINISH);
    if (open) deflateEnd(stream.get());
    open = false;
    return out;
}
