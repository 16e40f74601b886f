// MCCP2 output compression: one zlib stream per connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    // The bytes compressed and flushed, so the client can show them at once.
    std::string compress(std::string_view bytes);
    // The end of the stream; nothing may be compressed after it.
    std::string finish();

private:
    std::string run(std::string_view bytes, int flush);
    std::unique_ptr<z_stream_s> stream;
    bool open = false;
};
