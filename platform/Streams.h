#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// A sink for bytes. The command runs write their trace through it; the file
// behind it belongs to start-up.
class TStream {
public:
    virtual ~TStream() = default;
    virtual void Write(const void* data, std::size_t count) = 0;
    void WriteByte(std::uint8_t b) { Write(&b, 1); }
};

// A growable byte buffer that can also serve as a trace sink.
class TMemoryStream : public TStream {
public:
    void Write(const void* data, std::size_t count) override {
        if (count == 0)
            return;
        // Grow, then copy: GCC 12 at -O3 misreads a range insert of a
        // single byte as an overflow.
        const std::size_t old = bytes_.size();
        bytes_.resize(old + count);
        std::memcpy(bytes_.data() + old, data, count);
    }
    void Clear() { bytes_.clear(); }
    // Drops the first count bytes (all of them when there are fewer); the
    // rest move to the front and the buffer keeps its memory for reuse.
    void DiscardFront(std::size_t count) {
        bytes_.erase(bytes_.begin(),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(
                                          count < bytes_.size() ? count : bytes_.size()));
    }
    std::size_t Size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};
